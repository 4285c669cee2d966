// Tests of the model text rewriter that marking runs each model part through.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mark/model_text_rewriter.hpp"

namespace {

using namespace ovelund_3mf;

// Numbers the triangles it is given, asking for rows 1, 2, 0, 1, ...
class CyclingRows final : public detail::TriangleRowSource {
 public:
  uint8_t NextRow(const IndexTriangle& indices, const detail::TriangleShape&) override {
    seen.push_back(indices);
    return static_cast<uint8_t>(seen.size() % 3);
  }
  std::vector<IndexTriangle> seen;
};

// Collects rewritten text through a room of a few bytes, so that writes cross it.
class SmallRoomText final : public detail::TextSink {
 public:
  std::span<char> Room() override { return room_; }
  void Commit(size_t size) override { text.append(room_.data(), size); }
  std::string text;

 private:
  std::array<char, 7> room_{};
};

// The rewriter gives the same text and reads the same triangles however its
// input is cut, through the tags it reads quickly and those it parses whole.
TEST(ModelTextRewriter, GivesTheSameTextWhateverThePieces) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a comment with <b> -->\n<model>\n"
      "<mesh><vertices><vertex x=\"1\" y=\"2\" z=\"3\"/>\n<vertex  x=\"4\" y=\"5\" z=\"6\" />\n"
      "<vertex x='7' y='8' z='9'/><vertex x=\"0\" y=\"0\" z=\"1\"></vertex></vertices>\n<triangles>\n"
      "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n"
      "<triangle v1=\"1\" v2=\"2\" v3=\"3\" />\n"
      "<triangle v1=\"4294967297\" v2=\"2\" v3=\"3\"/>\n"
      "<triangle v1=\"0\" v2=\"2\" v3=\"3\" p1=\"1\" p2=\"2\" p3=\"3\"/>\n"
      "<triangle v3=\"3\" v1=\"1\" v2=\"0\"></triangle>\n"
      "<triangle v1=\"2\" v2=\"3\" v3=\"0\"\n/>\n"
      "<?pi an instruction?><![CDATA[ raw < text ]]>"
      "<triangle v1=\"01\" v2=\"3\" v3=\"2\"/>"
      "<triangle v1=\"12345678\" v2=\"123456789\" v3=\"00000000000000000042\"/>"
      "<triangle v1=\"99999999999\" v2=\"4294967295\" v3=\"0\"/>"
      "</triangles></mesh>\n</model>\n";
  const auto rewrite = [&](size_t piece, std::vector<IndexTriangle>& seen) {
    CyclingRows rows;
    SmallRoomText out;
    detail::ModelTextRewriter rewriter("3D/3dmodel.model", true, 100, rows, &out);
    for (size_t at = 0; at < text.size(); at += piece) rewriter.Feed(std::string_view(text).substr(at, piece));
    rewriter.Finish();
    seen = rows.seen;
    return out.text;
  };
  std::vector<IndexTriangle> whole_seen;
  const std::string whole = rewrite(text.size(), whole_seen);
  // Values past 2^32 wrap, as detection reads them: 99999999999 - 23 * 2^32.
  const std::vector<IndexTriangle> expected = {{0, 1, 2},         {1, 2, 3},          {1, 2, 3},
                                               {0, 2, 3},         {1, 0, 3},          {2, 3, 0},
                                               {1, 3, 2},         {12345678, 123456789, 42},
                                               {1215752191, 4294967295u, 0}};
  EXPECT_EQ(whole_seen, expected);
  EXPECT_NE(whole, text);
  for (const size_t piece : {1, 2, 3, 7, 64}) {
    std::vector<IndexTriangle> seen;
    EXPECT_EQ(rewrite(piece, seen), whole) << "pieces of " << piece;
    EXPECT_EQ(seen, expected) << "pieces of " << piece;
  }
}

}  // namespace
