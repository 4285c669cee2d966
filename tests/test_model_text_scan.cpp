// Tests of the triangle tag scanner: triangles read back from model XML,
// whole or in pieces, and the geometry tags in text order.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "model_text/triangle_scan.hpp"
#include "model_text/vertex_text.hpp"
#include "scan_fixtures.hpp"

namespace ovelund_3mf::detail {
namespace {

using Triangles = std::vector<IndexTriangle>;
using scan_test::CollectingScanner;
using scan_test::ScanTriangles;

TEST(ScanTrianglesFromXml, Cases) {
  struct Case {
    const char* name;
    std::string xml;
    Triangles expected;
  };
  const Case cases[] = {
      {"pretty line", "          <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n", {{0, 1, 2}}},
      {"attributes in any order", "<triangle v3=\"3\" v1=\"1\" v2=\"2\"/>", {{1, 2, 3}}},
      {"properties ignored", "<triangle v1=\"7\" v2=\"8\" v3=\"9\" pid=\"1\" p1=\"4\" p2=\"5\" p3=\"6\"/>",
       {{7, 8, 9}}},
      {"whitespace kinds after the name",
       "<triangle\t v1=\"1\" v2=\"1\" v3=\"1\"/><triangle\n v1=\"2\" v2=\"2\" v3=\"2\"/>"
       "<triangle\r v1=\"3\" v2=\"3\" v3=\"3\"/>",
       {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},
      {"container tags are not triangles",
       "<triangles>\n<triangle v1=\"1\" v2=\"2\" v3=\"3\"/>\n</triangles>", {{1, 2, 3}}},
      {"attribute after a tab", "<triangle\tv1=\"1\" v2=\"2\" v3=\"3\"/>", {{1, 2, 3}}},
      {"single quotes", "<triangle v1='1' v2='2' v3=\"3\"/>", {{1, 2, 3}}},
      {"white space around =", "<triangle v1 = \"1\"\nv2\t=\r\n'2' v3= \"3\"/>", {{1, 2, 3}}},
      {"a value closed by the other quote", "<triangle v1=\"1' v2=\"2\" v3=\"3\"/>", {}},
      {"a name followed by no value is passed over",
       "<triangle v1 v2=\"2\" v1=\"1\" v3=\"3\"/>", {{1, 2, 3}}},
      {"prefixed attributes are other attributes", "<triangle m:v1=\"1\" m:v2=\"2\" m:v3=\"3\"/>", {}},
      {"name must be followed by whitespace", "<triangle>v1=\"1\" v2=\"2\" v3=\"3\"/>", {}},
      {"missing v2 skipped", "<triangle v1=\"1\" v3=\"3\"/><triangle v1=\"4\" v2=\"5\" v3=\"6\"/>",
       {{4, 5, 6}}},
      {"empty v2 skipped", "<triangle v1=\"1\" v2=\"\" v3=\"3\"/>", {}},
      {"non-digit skipped", "<triangle v1=\"1\" v2=\"2x\" v3=\"3\"/>", {}},
      {"unclosed value skipped", "<triangle v1=\"1\" v2=\"2\" v3=\"3/>", {}},
      {"only the first occurrence counts", "<triangle v1=\"x\" v1=\"1\" v2=\"2\" v3=\"3\"/>", {}},
      {"attribute names need a leading space", "<triangle xv1=\"9\" v1=\"1\" v2=\"2\" v3=\"3\"/>",
       {{1, 2, 3}}},
      {"values wrap at 32 bits", "<triangle v1=\"4294967297\" v2=\"2\" v3=\"3\"/>", {{1, 2, 3}}},
      {"attributes beyond the tag end are not used",
       "<triangle v1=\"1\" v2=\"2\"> v3=\"3\"<triangle v1=\"4\" v2=\"5\" v3=\"6\"/>", {{4, 5, 6}}},
      {"unterminated tag ends the scan",
       "<triangle v1=\"1\" v2=\"2\" v3=\"3\"/><triangle v1=\"4\" v2=\"5\" v3=\"6\"", {{1, 2, 3}}},
      {"name at the very end", "<triangle v1=\"1\" v2=\"2\" v3=\"3\"/><triangle", {{1, 2, 3}}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanTriangles(c.xml), c.expected) << c.name;
  }
}

constexpr std::string_view kCoreNamespace = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

// The triangles of `xml` read whole and in pieces of the given sizes, which
// must agree.
Triangles ScanWholeAndInPieces(std::string_view xml, std::initializer_list<size_t> pieces) {
  const Triangles whole = ScanTriangles(xml);
  for (const size_t piece : pieces) {
    CollectingScanner scanner;
    Triangles got;
    for (size_t pos = 0; pos < xml.size(); pos += piece) scanner.Feed(xml.substr(pos, piece), got);
    scanner.Finish(got);
    EXPECT_EQ(got, whole) << "pieces of " << piece;
  }
  return whole;
}

// Elements are read unprefixed, or with a prefix the root's start tag binds
// to the core namespace; what precedes the root is passed over.
TEST(ScanTrianglesFromXml, PrefixesTheRootBindsToTheCoreNamespace) {
  const std::string core(kCoreNamespace);
  const std::string t123 = " v1=\"1\" v2=\"2\" v3=\"3\"/>";
  const std::string t456 = " v1=\"4\" v2=\"5\" v3=\"6\"/>";
  const std::string root_head = "<model xmlns:m=\"" + core + "\"";
  const std::string longest_padding(kLongestRootTag - root_head.size() - 1, ' ');
  struct Case {
    const char* name;
    std::string xml;
    Triangles expected;
  };
  const Case cases[] = {
      {"prefix bound on the root", "<m:model xmlns:m=\"" + core + "\"><m:triangle" + t123 + "</m:model>",
       {{1, 2, 3}}},
      {"declared in single quotes, spaces around =",
       "<model\txmlns:m =\n'" + core + "'><m:triangle" + t123 + "</model>", {{1, 2, 3}}},
      {"prefix of another namespace",
       "<model xmlns=\"" + core + "\" xmlns:x=\"http://example.com/x\"><x:triangle" + t123 + "<triangle" + t456 +
           "</model>",
       {{4, 5, 6}}},
      {"prefix bound nowhere", "<model><m:triangle" + t123 + "<triangle" + t456 + "</model>", {{4, 5, 6}}},
      {"prefix bound below the root", "<model><mesh xmlns:m=\"" + core + "\"><m:triangle" + t123 + "</mesh></model>",
       {}},
      {"several prefixes, one a start of another",
       "<model xmlns:a=\"" + core + "\" xmlns:ab=\"" + core + "\" xmlns:abc=\"other\"><a:triangle" + t123 +
           "<abc:triangle" + t123 + "<ab:triangle" + t456 + "<b:triangle" + t123 + "</model>",
       {{1, 2, 3}, {4, 5, 6}}},
      {"prefixed vertex and mesh names are no triangles",
       "<model xmlns:m=\"" + core + "\"><m:vertex" + t123 + "<m:mesh" + t123 + "<m:triangles" + t123 + "</model>", {}},
      {"the root itself", "<m:triangle xmlns:m=\"" + core + "\"" + t123, {{1, 2, 3}}},
      {"declaration, instruction and comments before the root",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <model xmlns:m=\"" + core + "\"> <triangle" + t123 +
           " --><?pi <triangle" + t123 + "?>\n<model><m:triangle" + t123 + "<triangle" + t456 + "</model>",
       {{4, 5, 6}}},
      {"a root tag of the longest length read", root_head + longest_padding + "><m:triangle" + t123 + "</model>",
       {{1, 2, 3}}},
      {"a root tag longer than that binds nothing",
       root_head + longest_padding + " ><m:triangle" + t123 + "<triangle" + t456 + "</model>", {{4, 5, 6}}},
      {"a root tag runs to its first '>'", root_head + " <m:triangle" + t123 + "<triangle" + t456,
       {{1, 2, 3}, {4, 5, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanWholeAndInPieces(c.xml, {1, 3, 64, 4096}), c.expected);
  }
}

// A text mixing every kind of element, including a long element that stays
// open across many pieces and an unfinished one at the end.
std::string MixedText() {
  std::string text = "<?xml version=\"1.0\"?>\n<model><triangles>\n";
  for (uint32_t i = 0; i < 60; ++i) {
    text += "  <triangle v1=\"" + std::to_string(i) + "\" v2=\"" + std::to_string(i * 7 % 13) +
            "\" v3=\"" + std::to_string(i * 3) + "\"/>\n";
    if (i % 11 == 0) text += "<triangle v2=\"1\" v3=\"2\"/><triangles>";
    if (i % 17 == 0) text += "<triangle\n v3=\"5\" v1=\"6\"" + std::string(300, ' ') + " v2=\"7\"/>";
  }
  text += "</triangles><triangle v1=\"1\" v2=\"2\"";
  return text;
}

// A prolog to pass over, and triangles under a core prefix, another
// namespace's prefix and none.
std::string PrefixedText() {
  std::string text = "<?xml version=\"1.0\"?>\n<!-- <m:triangle v1=\"9\" v2=\"9\" v3=\"9\"/> -->\n<?pi x?>\n"
                     "<m:model xmlns:x=\"http://example.com/x\" xmlns:m=\"" + std::string(kCoreNamespace) + "\">\n";
  for (uint32_t i = 0; i < 30; ++i) {
    const std::string values = " v1='" + std::to_string(i) + "' v2 = \"" + std::to_string(i * 7 % 13) + "\" v3=\"" +
                               std::to_string(i * 3) + "\"/>\n";
    text += "<m:triangle" + values + "<x:triangle" + values + "<triangle" + values;
  }
  return text + "</m:model>\n";
}

// Any cut into two pieces, and pieces of a few sizes, give the whole text's triangles.
void ExpectAnySplitToGiveTheWholeText(const std::string& text) {
  const Triangles whole = ScanTriangles(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    CollectingScanner scanner;
    Triangles got;
    scanner.Feed(std::string_view(text).substr(0, cut), got);
    scanner.Feed(std::string_view(text).substr(cut), got);
    scanner.Finish(got);
    ASSERT_EQ(got, whole) << "cut at " << cut;
  }
  for (size_t piece : {1u, 2u, 9u, 10u, 33u}) {
    CollectingScanner scanner;
    Triangles got;
    for (size_t pos = 0; pos < text.size(); pos += piece) {
      scanner.Feed(std::string_view(text).substr(pos, piece), got);
    }
    scanner.Finish(got);
    EXPECT_EQ(got, whole) << "pieces of " << piece;
  }
}

TEST(TriangleStreamScanner, AnySplitGivesTheWholeTextResult) {
  const std::string prefixed = PrefixedText();
  ASSERT_EQ(ScanTriangles(prefixed).size(), 60u);
  for (const std::string& text : {MixedText(), prefixed}) {
    SCOPED_TRACE(text.substr(0, 40));
    ExpectAnySplitToGiveTheWholeText(text);
  }
  EXPECT_EQ(ScanTriangles(MixedText()).size(), 64u);
}

// A triangle tag of exactly `length` bytes from '<' to '>', padded with spaces.
std::string TagOfLength(size_t length) {
  const std::string head = "<triangle v1=\"1\" v2=\"2\" v3=\"3\"";
  return head + std::string(length - head.size() - 2, ' ') + "/>";
}

// Tags up to the length limit are read; longer ones are skipped as damage and
// the scan goes on after their '>', whether the text comes whole or in
// pieces of any size (the stream scanner then holds no more than the limit).
TEST(TriangleStreamScanner, TagsBeyondTheLengthLimitAreSkipped) {
  const std::string next = "<triangle v1=\"4\" v2=\"5\" v3=\"6\"/>";
  struct Case {
    size_t length;
    Triangles expected;
  };
  const Case cases[] = {
      {kLongestTriangleTag - 1, {{1, 2, 3}, {4, 5, 6}}},
      {kLongestTriangleTag, {{1, 2, 3}, {4, 5, 6}}},
      {kLongestTriangleTag + 1, {{4, 5, 6}}},
      {3 * kLongestTriangleTag, {{4, 5, 6}}},
      {1'000'000, {{4, 5, 6}}},
  };
  for (const Case& c : cases) {
    const std::string text = "<triangles>" + TagOfLength(c.length) + next + "</triangles>";
    EXPECT_EQ(ScanTriangles(text), c.expected) << "length " << c.length;
    for (size_t piece : {1u, 7u, 1000u, 4096u, 1u << 20}) {
      CollectingScanner scanner;
      Triangles got;
      for (size_t pos = 0; pos < text.size(); pos += piece) {
        scanner.Feed(std::string_view(text).substr(pos, piece), got);
      }
      scanner.Finish(got);
      EXPECT_EQ(got, c.expected) << "length " << c.length << ", pieces of " << piece;
    }
  }
}

// An overlong tag that never closes ends the scan, as an unclosed short one
// does; the scanner is ready for the next text after Finish.
TEST(TriangleStreamScanner, OverlongUnclosedTagThenANewText) {
  CollectingScanner scanner;
  Triangles got;
  scanner.Feed("<triangle v1=\"1\" v2=\"2\" v3=\"3\"/><triangle v1=\"7\"", got);
  for (int i = 0; i < 1000; ++i) scanner.Feed(std::string(100, ' '), got);
  scanner.Feed("v2=\"8\" v3=\"9\"", got);
  scanner.Finish(got);
  EXPECT_EQ(got, (Triangles{{1, 2, 3}}));

  scanner.Feed(" v3=\"0\"/><triangle v1=\"4\" v2=\"5\" v3=\"6\"/>", got);
  scanner.Finish(got);
  EXPECT_EQ(got, (Triangles{{1, 2, 3}, {4, 5, 6}}));
}

}  // namespace
}  // namespace ovelund_3mf::detail

namespace ovelund_3mf {
namespace {

// Records the tags a geometry scan reports.
class TagLog final : public detail::ModelTagHandler {
 public:
  TagLog() : ModelTagHandler(true) {}
  void OnTriangle(const IndexTriangle& t) override {
    log += 't';
    for (const uint32_t v : {t.v1, t.v2, t.v3}) log += std::to_string(v);
    log += ' ';
  }
  void OnMesh() override { log += "m "; }
  void OnVertex(std::string_view body) override {
    const Vec3f v = detail::ParseVertexTag(body);
    if (body.empty()) {
      log += "v? ";
      return;
    }
    log += 'v';
    log += std::to_string(static_cast<int>(v.x));
    log += std::isnan(v.z) ? "n " : " ";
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
  EXPECT_EQ(scan_test::ScanTriangles(text), (std::vector<IndexTriangle>{{0, 1, 2}, {1, 2, 3}}));
}

}  // namespace
}  // namespace ovelund_3mf

namespace ovelund_3mf {
namespace {

// Vertices and meshes under a core prefix are read as their unprefixed
// forms are, coordinates in either quote and with white space around '='.
TEST(TriangleStreamScanner, PrefixedGeometryTags) {
  const std::string text =
      "<m:model xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><m:mesh><m:vertices>"
      "<m:vertex x='1' y = \"0\" z=\"0\"/><m:vertex\tz=\"0\" y='0'\nx\n=\n\"2\"/><m:vertex x=\"3\" y=\"0\" z='0\"/>"
      "</m:vertices><m:triangles><m:triangle v1=\"0\" v2=\"1\" v3=\"2\"/></m:triangles></m:mesh><m:mesh/></m:model>";
  TagLog log;
  detail::TriangleStreamScanner scanner;
  scanner.Feed(text, log);
  scanner.Finish(log);
  EXPECT_EQ(log.log, "m v1 v2 v3n t012 m ");
}

}  // namespace
}  // namespace ovelund_3mf
