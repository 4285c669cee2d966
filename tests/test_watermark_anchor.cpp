// Tests of the geometry anchor: its corner rule, the capacity rule over
// carriers, and which changes to a mesh each anchoring survives.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "anchor_meshes.hpp"
#include "format/geometry_anchor.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write.hpp"
#include "watermark/decode.hpp"
#include "watermark/frame.hpp"
#include "detect/text_readings.hpp"
#include "model_text/vertex_text.hpp"
#include "watermark/frame_search.hpp"
#include "model_text/triangle_scan.hpp"

namespace ovelund_3mf {
namespace {

using namespace ovelund_3mf::testing;
using detail::kAnchorGap;
using detail::kCarrierMargin;
using detail::kReadMargin;
using detail::ShapeOf;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

int Corner(const Vec3f& a, const Vec3f& b, const Vec3f& c, double margin = 0) {
  return ShapeOf(a, b, c).AnchorCorner(margin);
}

// Isosceles triangle with apex 0 and base from 1 to 2: squared base / squared side = q.
std::array<Vec3f, 3> Isosceles(double q) {
  const double half = std::sqrt(q) / 2;  // sides of length 1
  const double h = std::sqrt(1 - half * half);
  return {{{0, static_cast<float>(h), 0}, {static_cast<float>(-half), 0, 0}, {static_cast<float>(half), 0, 0}}};
}

TEST(GeometryAnchor, CornerOfShapes) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::array<Vec3f, 3> corners;
    int corner;
  };
  const Case cases[] = {
      {"right triangle: opposite the hypotenuse", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, 0},
      // Squared edges 5, 20, 25: the short edge stands out more (15 > 5).
      {"short edge stands out: opposite it", {{{5, 0, 0}, {0, 0, 0}, {1, 2, 0}}}, 0},
      // Squared edges 16, 17, 25: the long edge stands out more (8 > 1).
      {"long edge stands out: opposite it", {{{0, 0, 0}, {5, 0, 0}, {2.6f, 3.2f, 0}}}, 2},
      {"fan slice (short base): opposite the base", Isosceles(0.5), 0},
      {"wide isosceles (long base): opposite the base", Isosceles(1.6), 0},
      {"equilateral: none", Isosceles(1.0), -1},
      {"all corners equal: none", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}}, -1},
      {"two corners equal: opposite the zero edge", {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, 2},
      {"NaN coordinate: none", {{{0, 0, 0}, {1, 0, 0}, {0, static_cast<float>(nan), 0}}}, -1},
      {"infinite coordinate: none", {{{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}}}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Corner(c.corners[0], c.corners[1], c.corners[2]), c.corner) << c.name;
  }
}

// Shapes just either side of each boundary, for each margin: the larger gap
// against kAnchorGap (isosceles triangles, one gap zero) and the two gaps
// against each other. A corner found with a margin is found with every
// smaller one, and the same corner.
TEST(GeometryAnchor, MarginsAroundTheBoundaries) {
  // Squared edges 1 - d - s, 1 - d, 1 (scaled to the longest): gaps d and s.
  const auto with_gaps = [](double long_gap, double short_gap) {
    const double c2 = 1, b2 = 1 - long_gap, a2 = 1 - long_gap - short_gap;
    // Corners A, B, C opposite edges a, b, c: place C and B on the x axis.
    const double a = std::sqrt(a2), b = std::sqrt(b2), c = std::sqrt(c2);
    const double x = (b * b + a * a - c * c) / (2 * a);  // corner A seen from C
    return std::array<Vec3f, 3>{{{static_cast<float>(x), static_cast<float>(std::sqrt(b * b - x * x)), 0},
                                 {static_cast<float>(a), 0, 0},
                                 {0, 0, 0}}};
  };
  for (const double margin : {0.0, kReadMargin, kCarrierMargin}) {
    for (const double offset : {-0.002, -0.0002, 0.0002, 0.002, 0.02}) {
      SCOPED_TRACE(::testing::Message() << "margin " << margin << ", offset " << offset);
      // Isosceles with a short base: the short gap alone.
      const std::array<Vec3f, 3> fan = with_gaps(0, kAnchorGap + margin + offset);
      EXPECT_EQ(Corner(fan[0], fan[1], fan[2], margin), offset > 0 ? 0 : -1);
      // Both gaps large, the long one ahead by margin + offset.
      const std::array<Vec3f, 3> even = with_gaps(0.3 + margin + offset, 0.3);
      const int corner = Corner(even[0], even[1], even[2], margin);
      EXPECT_EQ(corner, offset > 0 ? 2 : (margin == 0 ? 0 : -1));
      for (const double smaller : {0.0, kReadMargin}) {
        if (corner >= 0 && smaller <= margin) {
          EXPECT_EQ(Corner(even[0], even[1], even[2], smaller), corner);
        }
      }
    }
  }
}

// The corner follows the triangle through any order of its corners, and
// through moving, rotating, mirroring and scaling.
TEST(GeometryAnchor, CornerFollowsTheShape) {
  const std::array<Vec3f, 3> t = {{{0.3f, 0.1f, 2.0f}, {4.0f, 0.5f, 1.0f}, {1.0f, 2.5f, 0.0f}}};
  const int corner = Corner(t[0], t[1], t[2]);
  ASSERT_GE(corner, 0);
  const std::array<std::array<int, 3>, 5> orders = {{{1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}}};
  for (const auto& order : orders) {
    const int found = Corner(t[static_cast<size_t>(order[0])], t[static_cast<size_t>(order[1])],
                             t[static_cast<size_t>(order[2])]);
    ASSERT_GE(found, 0);
    EXPECT_EQ(order[static_cast<size_t>(found)], corner);
  }
  const auto moved = [&](const std::function<Vec3f(const Vec3f&)>& f) {
    return Corner(f(t[0]), f(t[1]), f(t[2]), kReadMargin);
  };
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{v.x + 1000, v.y - 50, v.z}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{-v.y, v.x, v.z}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{-v.x, v.y, v.z}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{v.x * 1e-3f, v.y * 1e-3f, v.z * 1e-3f}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{v.x * 1e3f, v.y * 1e3f, v.z * 1e3f}; }), corner);
}

TEST(PlanFrameOnCarriers, EveryTriangleACarrierIsThePlainRule) {
  for (const size_t triangles : {0u, 87u, 88u, 95u, 96u, 287u, 288u, 500u, 1000u, 5000u}) {
    for (const size_t payload : {0u, 1u, 10u, 100u}) {
      for (const int rep : {1, 2, 3, 5}) {
        const auto plain = detail::watermark_impl::PlanFrame(triangles, payload, rep);
        const auto carried = detail::watermark_impl::PlanFrameOnCarriers(std::vector<uint8_t>(triangles, 1), payload, rep);
        ASSERT_EQ(plain.has_value(), carried.has_value()) << triangles << ' ' << payload << ' ' << rep;
        if (!plain) continue;
        EXPECT_EQ(carried->length, plain->length);
        EXPECT_EQ(carried->repetition, plain->repetition);
        EXPECT_EQ(carried->truncated, plain->truncated);
      }
    }
  }
}

TEST(PlanFrameOnCarriers, GroupsWithoutACarrierEndTheFrame) {
  const size_t need = 8 * (11 + 4);  // a 4-byte payload
  struct Case {
    const char* name;
    std::vector<uint8_t> carriers;
    size_t length;
    int repetition;
    bool truncated;
  };
  std::vector<uint8_t> every_other(3 * need, 0);
  for (size_t i = 0; i < every_other.size(); i += 2) every_other[i] = 1;
  std::vector<uint8_t> hole_at_100(3 * need, 1);
  hole_at_100[100] = 0;
  std::vector<uint8_t> dead_group(3 * need, 1);
  for (size_t i = 300; i < 303; ++i) dead_group[i] = 0;
  std::vector<uint8_t> none(3 * need, 0);
  const Case cases[] = {
      // Every group of three holds a carrier; rep 1 would not fit.
      {"every other triangle", every_other, 4, 3, false},
      {"one lone hole", hole_at_100, 4, 3, false},
      // Group 100 at rep 3 has none; rep 1 fits whole.
      {"a dead group of three", dead_group, 4, 1, false},
      {"no carrier", none, 0, 0, false},
  };
  for (const Case& c : cases) {
    const auto plan = detail::watermark_impl::PlanFrameOnCarriers(c.carriers, 4, 3);
    if (c.repetition == 0) {
      EXPECT_FALSE(plan) << c.name;
      continue;
    }
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->length, c.length) << c.name;
    EXPECT_EQ(plan->repetition, c.repetition) << c.name;
    EXPECT_EQ(plan->truncated, c.truncated) << c.name;
  }
  // Holes every 50 triangles from the start: rep 1 stops at 49 bits, rep 3
  // carries everything it has room for; the longest frame wins, truncated.
  std::vector<uint8_t> sparse(600, 1);
  for (size_t i = 49; i < sparse.size(); i += 50) sparse[i] = 0;
  const auto plan = detail::watermark_impl::PlanFrameOnCarriers(sparse, 100, 3);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->repetition, 3);
  EXPECT_EQ(plan->length, 200 / 8 - 11);
  EXPECT_TRUE(plan->truncated);
}

TEST(FrameAt, AbstainingTrianglesDoNotVote) {
  const std::vector<uint8_t> payload = Bytes("pay");
  const std::vector<uint8_t> bits = detail::watermark_impl::EncodeFrame(payload.data(), payload.size(), false, 3);
  std::vector<uint8_t> votes;
  for (const uint8_t bit : bits) votes.insert(votes.end(), 3, bit);
  // Two of each three abstain: the third decides.
  std::vector<uint8_t> thinned = votes;
  for (size_t i = 0; i < thinned.size(); ++i) {
    if (i % 3 != 1) thinned[i] = detail::kNoVote;
  }
  ASSERT_TRUE(detail::FrameAt(votes, 3));
  const auto frame = detail::FrameAt(thinned, 3);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, payload);
  // A whole group abstaining reads as 0 and breaks the checksum of a 1 bit.
  const size_t one = static_cast<size_t>(std::find(bits.begin() + 40, bits.end(), 1) - bits.begin());
  for (size_t i = 3 * one; i < 3 * one + 3; ++i) thinned[i] = detail::kNoVote;
  EXPECT_FALSE(detail::FrameAt(thinned, 3));
}

TEST(ParseDecimal, Numbers) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"0", 0.0},           {"-1.5", -1.5},         {"+2", 2.0},          {"12.25", 12.25},
      {".5", 0.5},          {"5.", 5.0},            {"1e3", 1000.0},      {"1.5E-2", 0.015},
      {"-0.000125", -0.000125}, {"123456789.123456789", 123456789.123456789},
      {"1e400", INFINITY}, {"1e-400", 0.0},
      {"", std::nullopt},   {"-", std::nullopt},    {".", std::nullopt},  {"1e", std::nullopt},
      {"1e+", std::nullopt}, {"1.2.3", std::nullopt}, {"abc", std::nullopt}, {"nan", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = detail::ParseDecimal(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (!got) continue;
    if (std::isinf(*c.value)) {
      EXPECT_TRUE(std::isinf(*got)) << c.text;
    } else {
      EXPECT_NEAR(*got, *c.value, std::fabs(*c.value) * 1e-15) << c.text;
    }
  }
  // Nine significant digits, as the writer gives a float, come back exactly.
  for (const float f : {0.1f, 123.456f, -7.5e-5f, 3.4e38f}) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    EXPECT_EQ(static_cast<float>(*detail::ParseDecimal(text)), f) << text;
  }
}

// Records the tags a geometry scan reports.
class TagLog final : public detail::ModelTagHandler {
 public:
  TagLog() : ModelTagHandler(true) {}
  void OnTriangle(const IndexTriangle& t) override {
    log += "t" + std::to_string(t.v1) + std::to_string(t.v2) + std::to_string(t.v3) + ' ';
  }
  void OnMesh() override { log += "m "; }
  void OnVertex(std::string_view body) override {
    const Vec3f v = detail::ParseVertexTag(body);
    log += body.empty() ? "v? " : "v" + std::to_string(static_cast<int>(v.x)) + (std::isnan(v.z) ? "n " : " ");
  }
  std::string log;
};

// Meshes, vertices and triangles come in text order, whole or in any pieces;
// an overlong vertex still takes its place; a triangle inside a damaged
// vertex tag is still read, as a scan for triangles alone reads it.
TEST(TriangleStreamScanner, GeometryTagsInTextOrder) {
  const std::string text =
      "<model><mesh><vertices><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex y=\"0\" x=\"2.5\" z=\"0\"/>"
      "<vertex x=\"3\" y=\"0\"/><vertex x=\"4\"" + std::string(1100, ' ') + "/></vertices>"
      "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh>"
      "<mesh ><vertex x=\"5\" <triangle v1=\"1\" v2=\"2\" v3=\"3\"/></mesh><meshes/><vertices/></model>";
  const std::string expected = "m v1 v2 v3n v? t012 m v5n t123 ";
  TagLog whole;
  detail::TriangleStreamScanner scanner;
  scanner.Feed(text, whole);
  scanner.Finish(whole);
  EXPECT_EQ(whole.log, expected);
  for (size_t piece : {1u, 5u, 64u, 1000u}) {
    TagLog pieces;
    for (size_t pos = 0; pos < text.size(); pos += piece) {
      scanner.Feed(std::string_view(text).substr(pos, piece), pieces);
    }
    scanner.Finish(pieces);
    EXPECT_EQ(pieces.log, expected) << "pieces of " << piece;
  }
  EXPECT_EQ(detail::ScanTrianglesFromXml(text), (std::vector<IndexTriangle>{{0, 1, 2}, {1, 2, 3}}));
}

// ---- Which changes each anchoring survives ----------------------------------

const std::vector<uint8_t> kKey = Bytes("seller key");
const std::vector<uint8_t> kPayload = Bytes("buyer 0042");

Document DocumentOf(Mesh mesh) {
  DocumentBuilder builder;
  builder.AddBuildItem(builder.AddMeshObject("part", std::move(mesh)));
  return builder.Build();
}

WriteOptions MarkedWith(WatermarkAnchor anchor) {
  WriteOptions options;
  options.watermark = {kPayload, kKey, 3, anchor};
  return options;
}

// The mesh as written: vertices as stored, triangles in their written order,
// read back from the package's text.
Mesh WrittenMesh(const Mesh& source, WatermarkAnchor anchor) {
  WriteOptions options = MarkedWith(anchor);
  options.compression = WriteOptions::Compression::Store;
  options.compact_xml = true;
  const std::vector<uint8_t> package = WriteToBuffer(DocumentOf(source), options);
  const std::string_view text(reinterpret_cast<const char*>(package.data()), package.size());
  Mesh written;
  written.vertices = source.vertices;
  written.triangles = detail::ScanTrianglesFromXml(text);
  return written;
}

Vec3f Rotated(const Vec3f& v) {
  // 0.7 rad about the axis (1, 2, 3) / |.|, then moved.
  const double k[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
  const double p[3] = {v.x, v.y, v.z};
  const double c = std::cos(0.7), s = std::sin(0.7);
  const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  const double cross[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
  Vec3f out;
  float* o[3] = {&out.x, &out.y, &out.z};
  for (int i = 0; i < 3; ++i) {
    *o[i] = static_cast<float>(p[i] * c + cross[i] * s + k[i] * dot * (1 - c) + 25.0 * (i + 1));
  }
  return out;
}

// `index_survives`: the index anchoring is certain to survive. Where it is
// not, it may still decode on meshes whose indices follow their shape (the
// fan centre is the smallest index of its triangles, and the corner opposite
// the short base), through the geometry anchoring's reading of them.
struct Change {
  const char* name;
  std::function<Mesh(const Mesh&)> apply;
  bool index_survives;
};

std::vector<Change> Changes() {
  const auto scaled = [](float f) {
    return [f](const Mesh& m) { return MovedVertices(m, [f](Vec3f v) { return Vec3f{v.x * f, v.y * f, v.z * f}; }); };
  };
  return {
      {"unchanged", [](const Mesh& m) { return m; }, true},
      {"vertices permuted", PermutedVertices, false},
      {"triangle soup", TriangleSoup, false},
      {"vertices shuffled twice",
       [](const Mesh& m) { return PermutedVertices(PermutedVertices(m)); }, false},
      {"moved and rotated", [](const Mesh& m) { return MovedVertices(m, Rotated); }, true},
      {"mirrored", [](const Mesh& m) { return MovedVertices(m, [](Vec3f v) { return Vec3f{-v.x, v.y, v.z}; }); }, true},
      {"mirrored, winding turned (v2, v3 swapped)",
       [](const Mesh& m) {
         return ReorderedCorners(MovedVertices(m, [](Vec3f v) { return Vec3f{v.x, -v.y, v.z}; }), {0, 2, 1});
       }, false},
      // The smallest index lands where rotation value 2 reads as bit 0.
      {"mirrored, winding turned (v1, v2 swapped)",
       [](const Mesh& m) {
         return ReorderedCorners(MovedVertices(m, [](Vec3f v) { return Vec3f{v.x, v.y, -v.z}; }), {1, 0, 2});
       }, true},
      {"mirrored, winding turned (v1, v3 swapped)",
       [](const Mesh& m) {
         return ReorderedCorners(MovedVertices(m, [](Vec3f v) { return Vec3f{-v.x, v.y, v.z}; }), {2, 1, 0});
       }, false},
      {"scaled by 0.001", scaled(0.001f), true},
      {"scaled by 1000", scaled(1000.0f), true},
      {"rounded to 6 significant digits",
       [](const Mesh& m) {
         return MovedVertices(m, [](Vec3f v) { return Vec3f{RoundToDigits(v.x, 6), RoundToDigits(v.y, 6), RoundToDigits(v.z, 6)}; });
       }, true},
      {"rounded to 0.0001 mm",
       [](const Mesh& m) {
         const auto r = [](float x) { return static_cast<float>(std::round(static_cast<double>(x) * 1e4) / 1e4); };
         return MovedVertices(m, [&](Vec3f v) { return Vec3f{r(v.x), r(v.y), r(v.z)}; });
       }, true},
      {"soup, rotated, rounded to 6 digits",
       [](const Mesh& m) {
         return MovedVertices(TriangleSoup(m), [](Vec3f v) {
           const Vec3f w = Rotated(v);
           return Vec3f{RoundToDigits(w.x, 6), RoundToDigits(w.y, 6), RoundToDigits(w.z, 6)};
         });
       }, false},
  };
}

struct NamedMesh {
  const char* name;
  Mesh mesh;
};

std::vector<NamedMesh> Meshes() {
  return {{"grid", GridMesh(60, 40)}, {"torus", TorusMesh(64, 32)}, {"cylinders", CylindersMesh(8, 48)}};
}

TEST(WatermarkAnchors, SurviveTheChangesTheyPromise) {
  const std::vector<Change> changes = Changes();
  for (const NamedMesh& source : Meshes()) {
    for (const WatermarkAnchor anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
      const Mesh written = WrittenMesh(source.mesh, anchor);
      for (const Change& change : changes) {
        const Mesh changed = change.apply(written);
        const WatermarkResult result = DetectWatermarkInMesh(changed.View(), kKey);
        if (anchor == WatermarkAnchor::Geometry || change.index_survives) {
          EXPECT_TRUE(result.has_l1_payload)
              << source.name << ", " << (anchor == WatermarkAnchor::Geometry ? "geometry" : "index")
              << " anchor, " << change.name;
        }
        if (!result.has_l1_payload) continue;
        EXPECT_EQ(result.payload, kPayload);
        EXPECT_FALSE(result.has_l2_signature);
        if (anchor == WatermarkAnchor::Geometry && !change.index_survives) {
          EXPECT_EQ(result.anchor, WatermarkAnchor::Geometry) << change.name;
        }
      }
    }
  }
}

TEST(WatermarkAnchors, PackagesReportTheAnchorThatDecoded) {
  // On the torus the smallest index is rarely the geometry anchor, so each
  // package decodes under its own anchoring alone.
  const Document doc = DocumentOf(TorusMesh(64, 32));
  for (const WatermarkAnchor anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
    for (const bool split : {false, true}) {
      Document copy = doc;
      copy.production.enabled = split;
      const WatermarkResult result = DetectWatermark(WriteToBuffer(copy, MarkedWith(anchor)), kKey);
      EXPECT_TRUE(result.has_l1_payload);
      EXPECT_EQ(result.payload, kPayload);
      EXPECT_EQ(result.anchor, anchor);
    }
  }
  const WatermarkResult none = DetectWatermark(WriteToBuffer(doc, {}), kKey);
  EXPECT_FALSE(none.has_l1_payload);
  EXPECT_EQ(none.anchor, WatermarkAnchor::Index);
}

// Equilateral triangles carry nothing: a mesh made only of them gets no
// frame, and one where they fill every other group of three still does.
TEST(WatermarkAnchors, TrianglesThatCannotCarryABit) {
  Mesh flat;
  for (int i = 0; i < 400; ++i) {
    const float x = 3.0f * static_cast<float>(i);
    const auto base = static_cast<uint32_t>(flat.vertices.size());
    flat.vertices.push_back({x, 0, 0});
    flat.vertices.push_back({x + 2, 0, 0});
    flat.vertices.push_back({x + 1, std::sqrt(3.0f), 0});
    flat.triangles.push_back({base, base + 1, base + 2});
  }
  const WriteOptions options = MarkedWith(WatermarkAnchor::Geometry);
  const Mesh written = WrittenMesh(flat, WatermarkAnchor::Geometry);
  EXPECT_EQ(written.triangles, flat.triangles);  // stored order kept: no frame
  EXPECT_FALSE(DetectWatermark(WriteToBuffer(DocumentOf(flat), options), kKey).has_l1_payload);

  Mesh mixed = flat;
  for (size_t i = 0; i < mixed.triangles.size(); i += 2) mixed.vertices[3 * i + 2].y = 5;
  const WatermarkResult result = DetectWatermark(WriteToBuffer(DocumentOf(mixed), options), kKey);
  EXPECT_TRUE(result.has_l1_payload);
  EXPECT_EQ(result.anchor, WatermarkAnchor::Geometry);
  // 400 triangles, every other one a carrier: rep 1 stops at the first
  // equilateral one, rep 3 holds 133 bits, 5 payload bytes.
  EXPECT_EQ(result.payload, Bytes("buyer"));
  EXPECT_TRUE(result.payload_truncated);
}

TEST(WatermarkAnchors, OutOfRangeIndicesCostOnlyTheirVote) {
  Mesh mesh = WrittenMesh(GridMesh(60, 40), WatermarkAnchor::Geometry);
  mesh.triangles[5].v2 = 1'000'000;
  mesh.vertices[mesh.triangles[9].v1].x = NAN;
  EXPECT_EQ(DetectWatermarkInMesh(mesh.View(), kKey).payload, kPayload);
  EXPECT_FALSE(DetectWatermarkInMesh(MeshView{}, kKey).has_l1_payload);
}

TEST(WatermarkAnchors, AnAnchorOutsideTheEnumIsRefused) {
  WriteOptions options = MarkedWith(static_cast<WatermarkAnchor>(7));
  EXPECT_THROW(WriteToBuffer(DocumentOf(GridMesh(4, 4)), options), InputError);
}

using detail::AnchoredFrame;
using detail::DecodeReadings;
using detail::FrameSearch;
using detail::TriangleReadings;

// Readings of a written mesh, one per triangle in order.
TriangleReadings ReadingsOf(const Mesh& mesh) {
  TriangleReadings readings;
  for (const IndexTriangle& t : mesh.triangles) readings.Add(t, detail::ShapeAt(mesh.vertices, t));
  return readings;
}

// Fed in pieces, the search settles on the same answer as the whole at once,
// settles before the readings end, and a cut-back undoes what the cut
// readings decided.
TEST(FrameSearch, PiecewiseEqualsWholeAndStopsEarly) {
  for (const auto anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
    const TriangleReadings all = ReadingsOf(WrittenMesh(TorusMesh(64, 32), anchor));
    const std::optional<AnchoredFrame> whole = DecodeReadings(kKey, all);
    ASSERT_TRUE(whole);
    for (const size_t piece : {1u, 7u, 500u}) {
      FrameSearch search(kKey);
      TriangleReadings so_far;
      bool settled = false;
      for (size_t i = 0; i < all.size() && !settled; i += piece) {
        for (size_t j = i; j < std::min(all.size(), i + piece); ++j) {
          so_far.index_rotations.push_back(all.index_rotations[j]);
          so_far.anchor_positions.push_back(all.anchor_positions[j]);
        }
        settled = search.Update(so_far, false);
      }
      EXPECT_TRUE(settled);
      EXPECT_LT(so_far.size(), all.size() / 2);  // 8 * 21 * 3 triangles hold the frame
      ASSERT_TRUE(search.Result());
      EXPECT_EQ(search.Result()->frame.payload, whole->frame.payload);
      EXPECT_EQ(search.Result()->anchor, anchor);
    }
  }
  // 100 junk readings (too few to settle repetition 3), then cut back to none: the search then finds the
  // frame in what follows, as if the junk had never been read.
  const TriangleReadings marked = ReadingsOf(WrittenMesh(TorusMesh(64, 32), WatermarkAnchor::Geometry));
  TriangleReadings junk;
  for (size_t i = 0; i < 100; ++i) junk.Add({0, 1, static_cast<uint32_t>(2 + i % 3)}, {});
  FrameSearch search(kKey);
  EXPECT_FALSE(search.Update(junk, false));
  search.Truncate(0);
  EXPECT_TRUE(search.Update(marked, true));
  ASSERT_TRUE(search.Result());
  EXPECT_EQ(search.Result()->frame.payload, kPayload);
}

}  // namespace
}  // namespace ovelund_3mf
