// Slicer painting re-expressed for turned corners, checked against the regions the slicer paints.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model_text/painting_text.hpp"
#include "model_text/triangle_scan.hpp"

namespace ovelund_3mf::detail {
namespace {

// A painting value from its node codes in reading order (the value's digits
// from the last to the first).
std::string Value(const std::vector<unsigned>& codes) {
  std::string value;
  for (auto c = codes.rbegin(); c != codes.rend(); ++c) value += "0123456789ABCDEF"[*c];
  return value;
}

// A point of the triangle as weights of its three corners, in units of 2^-40.
using Point = std::array<int64_t, 3>;
constexpr int64_t kWhole = int64_t{1} << 40;

Point Mid(const Point& a, const Point& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

// A painted region: a leaf triangle (its corners in any order) and its state.
using Region = std::tuple<std::array<Point, 3>, unsigned>;

// The regions a slicer paints from `value` on a triangle with corners
// `corners`, decoded as the slicer splits a node: its corners listed from the
// special side's on, the midpoints inserted, the children made in order and
// read back from the last one made.
class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(const std::string& value) {
    for (auto c = value.rbegin(); c != value.rend(); ++c) codes_.push_back(*c <= '9' ? *c - '0' : *c - 'A' + 10);
  }

  std::multiset<Region> Regions(const std::array<Point, 3>& corners) {
    std::multiset<Region> regions;
    at_ = 0;
    if (!codes_.empty()) Node(corners, regions);
    EXPECT_EQ(at_, codes_.size());
    return regions;
  }

 private:
  void Node(const std::array<Point, 3>& c, std::multiset<Region>& out) {
    const unsigned code = codes_.at(at_++);
    const unsigned splits = code & 3;
    if (splits == 0) {
      const unsigned state = (code & 12) == 12 ? codes_.at(at_++) + 3 : code >> 2;
      std::array<Point, 3> sorted = c;
      std::sort(sorted.begin(), sorted.end());
      out.insert({sorted, state});
      return;
    }
    const unsigned s = code >> 2;
    std::vector<Point> v = {c[s], c[(s + 1) % 3], c[(s + 2) % 3]};
    std::vector<std::array<size_t, 3>> children;
    if (splits == 1) {
      v.insert(v.begin() + 2, Mid(v[2], v[1]));
      children = {{0, 1, 2}, {2, 3, 0}};
    } else if (splits == 2) {
      v.insert(v.begin() + 1, Mid(v[1], v[0]));
      v.insert(v.begin() + 4, Mid(v[0], v[3]));
      children = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}};
    } else {
      v.insert(v.begin() + 1, Mid(v[1], v[0]));
      v.insert(v.begin() + 3, Mid(v[3], v[2]));
      v.insert(v.begin() + 5, Mid(v[0], v[4]));
      children = {{0, 1, 5}, {1, 2, 3}, {3, 4, 5}, {1, 3, 5}};
    }
    for (size_t k = children.size(); k-- > 0;) Node({v[children[k][0]], v[children[k][1]], v[children[k][2]]}, out);
  }

  std::vector<unsigned> codes_;
  size_t at_ = 0;
};

constexpr std::array<Point, 3> kCorners = {{{kWhole, 0, 0}, {0, kWhole, 0}, {0, 0, kWhole}}};

// The corners turned as row `turn` of kTriRotation writes them.
std::array<Point, 3> Turned(unsigned turn) {
  return {kCorners[turn % 3], kCorners[(turn + 1) % 3], kCorners[(turn + 2) % 3]};
}

std::string Turn(const std::string& value, unsigned turn) {
  std::string out = "kept";
  EXPECT_TRUE(TurnPainting(value, turn, out)) << value;
  EXPECT_EQ(out.substr(0, 4), "kept");
  return out.substr(4);
}

// A full tree of three-sided splits `depth` levels deep over leaves of state 1.
std::vector<unsigned> FullSplits(size_t depth) {
  if (depth == 0) return {4};
  std::vector<unsigned> codes = {3};
  const std::vector<unsigned> child = FullSplits(depth - 1);
  for (int k = 0; k < 4; ++k) codes.insert(codes.end(), child.begin(), child.end());
  return codes;
}

// A chain of `depth` one-sided splits, each split again in its second child.
std::vector<unsigned> SplitChain(size_t depth) {
  std::vector<unsigned> codes(depth, 1);
  codes.insert(codes.end(), depth + 1, 4);
  return codes;
}

struct Painted {
  const char* name;
  std::string value;
  bool turning_matters;  // turning the corners without re-expressing moves the painting
};

const Painted kPainted[] = {
    {"unpainted_leaf", "0", false},
    {"extruder_1", "4", false},
    {"extruder_2", "8", false},
    {"extruder_3", "0C", false},
    {"extruder_16", "DC", false},
    {"empty", "", false},
    {"one_side_split", Value({5, 8, 4}), true},
    {"two_sides_split", Value({0xA, 8, 0xC, 0, 4}), true},
    {"three_sides_split", Value({3, 0, 8, 4, 0xC, 1}), true},
    {"three_sides_in_three_sides", Value({3, 0, 4, 8, 3, 4, 8, 0, 8}), true},
    {"one_side_in_three_sides", Value({3, 5, 8, 4, 0, 8, 4}), true},
    {"three_sides_in_two_sides", Value({6, 8, 3, 0, 4, 8, 0xC, 2, 4}), true},
    {"mixed_three_levels", Value({3, 9, 3, 4, 8, 0, 8, 4, 2, 0, 8, 4, 0, 8}), true},
    {"full_four_levels", Value(FullSplits(4)), false},
    {"chain_at_the_depth_limit", Value(SplitChain(kMaxPaintDepth)), true},
};

void PrintTo(const Painted& p, std::ostream* os) { *os << p.name << " \"" << p.value << '"'; }

class PaintingTurn : public ::testing::TestWithParam<Painted> {};

// The value re-expressed for turned corners paints the same regions with the
// same states, by the slicer's own way of splitting; turning by one step three
// times gives the value back, and by one step twice what two steps give.
TEST_P(PaintingTurn, PaintsTheSameRegionsOnTurnedCorners) {
  const Painted& painted = GetParam();
  const std::multiset<Region> before = ReferenceDecoder(painted.value).Regions(kCorners);
  for (unsigned turn = 0; turn < 3; ++turn) {
    const std::string turned = Turn(painted.value, turn);
    EXPECT_EQ(turned.size(), painted.value.size());
    EXPECT_EQ(ReferenceDecoder(turned).Regions(Turned(turn)), before) << "turn " << turn << ": " << turned;
    if (turn == 0) {
      EXPECT_EQ(turned, painted.value);
    }
  }
  EXPECT_EQ(Turn(Turn(Turn(painted.value, 1), 1), 1), painted.value);
  EXPECT_EQ(Turn(Turn(painted.value, 1), 1), Turn(painted.value, 2));
  EXPECT_EQ(Turn(Turn(painted.value, 2), 1), painted.value);
  const bool naive_moves = ReferenceDecoder(painted.value).Regions(Turned(1)) != before ||
                           ReferenceDecoder(painted.value).Regions(Turned(2)) != before;
  EXPECT_EQ(naive_moves, painted.turning_matters);
}

INSTANTIATE_TEST_SUITE_P(Values, PaintingTurn, ::testing::ValuesIn(kPainted),
                         [](const auto& info) { return std::string(info.param.name); });

// The digits that change, spelled out: a one- or two-sided split names its
// special side anew and keeps its children; a three-sided split keeps its
// code and reorders and turns its children.
TEST(PaintingTurn, RenamesTheSpecialSideOrReordersTheChildren) {
  EXPECT_EQ(Turn("485", 1), "481");
  EXPECT_EQ(Turn("485", 2), "489");
  EXPECT_EQ(Turn("40C8A", 1), "40C86");
  EXPECT_EQ(Turn("1C4803", 1), "481C03");
  EXPECT_EQ(Turn("1C4803", 2), "81C403");
  // A one-sided split as the middle child of a three-sided split turns with it.
  EXPECT_EQ(Turn(Value({3, 5, 8, 4, 0, 8, 4}), 1), Value({3, 1, 8, 4, 4, 0, 8}));
}

struct Refused {
  const char* name;
  std::string value;
};

const Refused kRefused[] = {
    {"lower_case_digit", "48a"},
    {"not_hex", "4G5"},
    {"white_space", " 485"},
    {"missing_children", "5"},
    {"missing_extended_state", "C"},
    {"digits_after_the_tree", "4485"},
    {"special_side_3", "48D"},
    {"three_sides_special_side_1", Value({7, 4, 4, 4, 4})},
    {"extended_state_digit_E", "EC"},
    {"extended_state_digit_F", "FC"},
    {"deeper_than_the_limit", Value(SplitChain(kMaxPaintDepth + 1))},
    {"longer_than_a_tag", Value(FullSplits(5))},
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name << " \"" << r.value << '"'; }

class PaintingRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(PaintingRefused, IsNotReExpressed) {
  const std::string& value = GetParam().value;
  EXPECT_FALSE(PaintingTurns(value));
  for (unsigned turn = 0; turn < 3; ++turn) {
    std::string out = "kept";
    EXPECT_FALSE(TurnPainting(value, turn, out));
    EXPECT_EQ(out, "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, PaintingRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PaintingTurn, OnlyTurnsOfZeroToTwoSteps) {
  std::string out;
  EXPECT_FALSE(TurnPainting("485", 3, out));
  EXPECT_TRUE(out.empty());
}

// The writer's whole-triangle codes need nothing under any turn.
TEST(PaintingTurn, WholeTriangleCodesStayAsTheyAre) {
  for (unsigned extruder = 1; extruder <= kMaxPaintedExtruder; ++extruder) {
    const std::string code = WholeTrianglePaintCode(extruder);
    for (unsigned turn = 0; turn < 3; ++turn) EXPECT_EQ(Turn(code, turn), code) << extruder;
  }
}

struct TagCase {
  const char* name;
  const char* body;
  std::vector<std::pair<size_t, std::string>> values;  // attribute, value
  bool turnable;
};

const TagCase kTags[] = {
    {"plain", " v1=\"1\" v2=\"2\" v3=\"3\"/", {}, true},
    {"mmu_segmentation", " v1=\"1\" v2=\"2\" v3=\"3\" slic3rpe:mmu_segmentation=\"485\"/", {{0, "485"}}, true},
    {"all_six", " v1=\"1\" paint_seam=\"8\" slic3rpe:custom_seam=\"4\" v2=\"2\" slic3rpe:custom_supports=\"485\" "
     "paint_supports=\"0C\" v3=\"3\" slic3rpe:mmu_segmentation=\"\" paint_color=\"1C4803\"",
     {{0, ""}, {1, "485"}, {2, "4"}, {3, "1C4803"}, {4, "0C"}, {5, "8"}}, true},
    {"single_quotes_and_spaces", " v1=\"1\" v2=\"2\" v3=\"3\"\n paint_color \t= '485' ", {{3, "485"}}, true},
    {"longer_name_alike", " v1=\"1\" paint_color2=\"G\" paint_colorx=\"G\" v2=\"2\" v3=\"3\"", {}, true},
    {"name_not_after_space", " v1=\"1\" xpaint_color=\"G\" v2=\"2\" v3=\"3\"", {}, true},
    {"malformed_value", " v1=\"1\" v2=\"2\" v3=\"3\" paint_color=\"48\"", {{3, "48"}}, false},
    {"one_of_two_malformed", " v1=\"1\" v2=\"2\" v3=\"3\" paint_color=\"485\" paint_seam=\"4a\"",
     {{3, "485"}, {5, "4a"}}, false},
    {"given_twice", " v1=\"1\" v2=\"2\" v3=\"3\" paint_color=\"4\" paint_color=\"4\"", {}, false},
    {"unquoted", " v1=\"1\" v2=\"2\" v3=\"3\" paint_color=4", {}, false},
    {"unclosed", " v1=\"1\" v2=\"2\" v3=\"3\" paint_color=\"4", {}, false},
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class TagPaintingRead : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagPaintingRead, FindsEachPaintingAttribute) {
  const TagCase& c = GetParam();
  const std::string body = c.body;
  const TagPainting painting = ReadTagPainting(body);
  EXPECT_EQ(painting.turnable, c.turnable);
  std::vector<std::pair<size_t, std::string>> values;
  for (size_t k = 0; k < painting.count; ++k) {
    const PaintingValue& v = painting.values[k];
    ASSERT_GE(v.value.data(), body.data());
    ASSERT_LE(v.value.data() + v.value.size(), body.data() + body.size());
    values.emplace_back(v.name, std::string(v.value));
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, c.values);
}

INSTANTIATE_TEST_SUITE_P(Bodies, TagPaintingRead, ::testing::ValuesIn(kTags),
                         [](const auto& info) { return std::string(info.param.name); });

// Records which triangles a scan reports as pinned.
class PinLog final : public ModelTagHandler {
 public:
  PinLog() : ModelTagHandler(false) {}
  void OnTriangle(const IndexTriangle& t) override { log += std::to_string(t.v1) + " "; }
  void OnPinnedTriangle(const IndexTriangle& t) override { log += std::to_string(t.v1) + "! "; }
  std::string log;
};

// The scanner reads painting by the same rule as marking: a triangle whose
// painting cannot be re-expressed is reported pinned, in its place.
TEST(TriangleStreamScanner, ReportsTrianglesWithUnreadablePaintingAsPinned) {
  const std::string text =
      "<triangles><triangle v1=\"1\" v2=\"2\" v3=\"3\" slic3rpe:mmu_segmentation=\"485\"/>"
      "<triangle v1=\"2\" v2=\"2\" v3=\"3\" slic3rpe:mmu_segmentation=\"48\"/>"
      "<triangle v1=\"3\" v2=\"2\" v3=\"3\"/>"
      "<triangle v1=\"4\" v2=\"2\" v3=\"3\" paint_color='1C4803' paint_seam=\"E0C\"/></triangles>";
  PinLog log;
  TriangleStreamScanner scanner;
  scanner.Feed(text, log);
  scanner.Finish(log);
  EXPECT_EQ(log.log, "1 2! 3 4! ");
}

}  // namespace
}  // namespace ovelund_3mf::detail
