// Marking packages written by other tools: what changes, what is kept, what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "detect/read_triangles.hpp"
#include "format/package_marker.hpp"
#include "format/part_names.hpp"
#include "format/triangle_rotation.hpp"
#include "grid_mesh.hpp"
#include "model_text/text_budget.hpp"
#include "hostile_zip.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "scratch_directory.hpp"
#include "watermark_fixtures.hpp"
#include "zip_reader.hpp"

namespace {

using namespace ovelund_3mf;
using watermark_test::Bytes;
using watermark_test::HandZip;
using ovelund_3mf::testing::DirectoryListing;
using ovelund_3mf::testing::ReadFile;
using zip_test::EntryText;

// Builds the watermark settings the tests share. The key defaults to one fixed text, so a test
// that passes config.key to DetectWatermark reads with the same key it marked with. Fields that
// are not set here keep the defaults of WatermarkConfig.
WatermarkConfig Config(std::string payload, WatermarkAnchor anchor, std::string key = "k3y") {
  WatermarkConfig c;
  c.payload = Bytes(payload);
  c.key = Bytes(key);
  c.anchor = anchor;
  return c;
}

// A grid in one object, or in two objects of a production package.
Document GridDocument(bool production, bool merge) {
  // The second object exists only with production on, so `merge` has no effect on a plain
  // document. The two grids differ in size, which makes their triangles count differently once
  // they lie in separate parts.
  DocumentBuilder b;
  const uint32_t first = b.AddMeshObject("first", ovelund_3mf::testing::GridMesh(30, 20));
  b.AddBuildItem(first);
  if (production) {
    const uint32_t second = b.AddMeshObject("second", ovelund_3mf::testing::GridMesh(12, 9));
    b.AddBuildItem(second);
    b.EnableProduction();
    b.SetProductionMergeObjects(merge);
  }
  return b.Build();
}

// A parameterised test's name: its case's name, then the anchor.
const auto CaseAndAnchorName = [](const auto& info) {
  // GoogleTest wants names that are unique within a suite and made of letters, digits and
  // underscores, so the case names keep to that form. An anchor other than Index is named
  // "_geometry". The first tuple element must have a `name` member, which lets several suites
  // share this one generator.
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == WatermarkAnchor::Index ? "_index" : "_geometry");
};

// One way of writing the same document. `merge` counts only together with `production`, since
// GridDocument does not look at it otherwise.
struct OwnKind {
  const char* name;
  bool production;
  bool merge;
};

class MarkOwnPackage : public ::testing::TestWithParam<std::tuple<OwnKind, WatermarkAnchor>> {};

// Marking a package of this writer gives what the writer gives with the
// watermark: the same text in every entry, and for a plain package the very
// bytes (same numbering, rows, deflate stream and records). A production
// root, stored whole by the writer, comes out deflated.
TEST_P(MarkOwnPackage, EqualsTheWritersWatermarkedPackage) {
  // The structured binding copies the case, and its two halves then drive both routes: the writer
  // with the watermark in its options, and the writer without it followed by WatermarkPackage.
  // Both start from the same Document, so a difference in the result comes from the route and not
  // from the input.
  const auto [kind, anchor] = GetParam();
  const Document doc = GridDocument(kind.production, kind.merge);
  WriteOptions marked_options;
  marked_options.watermark = Config("buyer #17", anchor);
  const std::vector<uint8_t> expected = WriteToBuffer(doc, marked_options);
  const std::vector<uint8_t> marked = WatermarkPackage(WriteToBuffer(doc), marked_options.watermark);
  if (!kind.production) {
    EXPECT_EQ(marked, expected);
  }
  // The entries are compared by their inflated content, because the production root is compressed
  // differently on the two routes. The sizes are asserted first, since the loop uses one index for
  // both lists; the names are asserted too, which makes entry order part of what is checked.
  const auto expected_entries = zip_test::ReadArchive(expected).entries;
  const auto marked_entries = zip_test::ReadArchive(marked).entries;
  ASSERT_EQ(marked_entries.size(), expected_entries.size());
  for (size_t i = 0; i < expected_entries.size(); ++i) {
    ASSERT_EQ(marked_entries[i].name, expected_entries[i].name);
    EXPECT_EQ(zip_test::ExtractEntry(marked, marked_entries[i]),
              zip_test::ExtractEntry(expected, expected_entries[i]))
        << expected_entries[i].name;
  }

  // An already marked package gets the new payload.
  WriteOptions other_options;
  // The package marked with "someone else" must come out byte for byte like the package that had
  // no mark. That holds for the production kinds as well, because both inputs go through
  // WatermarkPackage and so get the same container form. A rotation left over from the earlier
  // payload would break the equality.
  other_options.watermark = Config("someone else", anchor);
  EXPECT_EQ(WatermarkPackage(WriteToBuffer(doc, other_options), marked_options.watermark), marked);

  // Detection is given just the bytes and the key. The anchor it reports is therefore something it
  // found in the package, and comparing it shows that the mark was not read through the other
  // anchor.
  const WatermarkResult found = DetectWatermark(marked, marked_options.watermark.key);
  EXPECT_TRUE(found.has_l1_payload);
  EXPECT_EQ(found.payload, Bytes("buyer #17"));
  EXPECT_EQ(found.anchor, anchor);
}

// Three kinds with two anchors give six tests, for example one whose name ends in
// "production_merged_geometry".
INSTANTIATE_TEST_SUITE_P(
    Kinds, MarkOwnPackage,
    ::testing::Combine(::testing::Values(OwnKind{"plain", false, false},
                                         OwnKind{"production_split", true, false},
                                         OwnKind{"production_merged", true, true}),
                       ::testing::Values(WatermarkAnchor::Index, WatermarkAnchor::Geometry)),
    CaseAndAnchorName);

// Model text in a foreign style: `line` holds {v1} {v2} {v3} {p1} {p2} {p3}
// where each triangle's values go.
std::string Fill(std::string line, const std::array<std::string, 6>& values) {
  // The slots and `values` share one order: places 0 to 2 are the corners, 3 to 5 the properties.
  // A slot the line does not have is passed over, so a style without p1 to p3 needs no special
  // case.
  static const std::array<std::string, 6> kSlots = {"{v1}", "{v2}", "{v3}", "{p1}", "{p2}", "{p3}"};
  for (size_t k = 0; k < 6; ++k) {
    // Each search starts again at the front of the line, so a slot that occurs twice is filled
    // twice. The loop ends only if a value does not contain its own slot; the values used here are
    // digits.
    for (size_t at = line.find(kSlots[k]); at != std::string::npos; at = line.find(kSlots[k])) {
      line.replace(at, kSlots[k].size(), values[k]);
    }
  }
  return line;
}

// The values of triangle t of the grid, with leading zeros on some to show
// that value text moves as it is.
std::array<std::string, 6> ValuesOf(const IndexTriangle& t, size_t i) {
  // Only v1 gets the zeros, and only in every fifth triangle: triangle 0 with v1 = 0 is written as
  // "000". A marker that parsed the number and printed it again would lose the zeros, and the text
  // comparison would show it.
  const std::string pad = i % 5 == 0 ? "00" : "";
  // The three property values of a triangle always differ, so a property that stayed behind when
  // its corner moved is visible. For i = 4 they are 1, 2 and 0.
  return {pad + std::to_string(t.v1), std::to_string(t.v2), std::to_string(t.v3),
          std::to_string(i % 3), std::to_string((i + 1) % 3), std::to_string((i + 2) % 3)};
}

// p1 to p3 move with the corners only when all three are given; a lone p1
// describes the whole triangle.
std::array<std::string, 6> Rotated(const std::array<std::string, 6>& v, int row, bool properties) {
  // A row lists which source corner goes to each place. With a row of 1, 2, 0 the line gets v2,
  // v3, v1, and when the properties move too, p2, p3, p1, taken from the same places three further
  // on in `v`.
  const auto& order = detail::kTriRotation[static_cast<size_t>(row)];
  if (!properties) return {v[order[0]], v[order[1]], v[order[2]], v[3], v[4], v[5]};
  return {v[order[0]], v[order[1]], v[order[2]], v[3 + order[0]], v[3 + order[1]], v[3 + order[2]]};
}

// How another tool might write the mesh. `rotates_properties` must be true exactly when the
// triangle line gives all of p1, p2 and p3, because the expected text is built from it. A prefix
// that is not empty includes its colon, since it is pasted directly between '<' and the element
// name.
struct ForeignStyle {
  const char* name;
  const char* triangle;  // one triangle line
  bool rotates_properties;
  const char* prefix;    // of every element, bound to the core namespace on the root
  const char* vertex;    // one vertex line, {x} {y} {z} where the coordinates go
};

// The vertex line that the styles share unless their quoting, spacing or prefix has to differ
// there too.
constexpr const char* kVertexLine = "     <vertex x=\"{x}\" y=\"{y}\" z=\"{z}\"/>\n";

// Each style varies one thing a text based marker could trip over: attribute order, a separate end
// tag with CRLF, no line break between triangles, line breaks inside a tag, the quote character,
// white space around '=', or a prefix. The texts are compared exactly, so these details must come
// through marking unchanged.
const ForeignStyle kStyles[] = {
    {"core_order", "<triangle v1=\"{v1}\" v2=\"{v2}\" v3=\"{v3}\" />\n", false, "", kVertexLine},
    {"attributes_reordered", "\t\t<triangle v3=\"{v3}\" pid=\"1\" v1=\"{v1}\" v2=\"{v2}\"></triangle>\r\n", false, "",
     kVertexLine},
    {"per_vertex_properties", "<triangle v1=\"{v1}\" v2=\"{v2}\" v3=\"{v3}\" pid=\"1\" p1=\"{p1}\" p2=\"{p2}\" p3=\"{p3}\"/>",
     true, "", kVertexLine},
    {"triangle_property", "<triangle p1=\"{p1}\" v1=\"{v1}\" v2=\"{v2}\" v3=\"{v3}\"/>\n", false, "", kVertexLine},
    {"line_breaks_in_tag", "<triangle\n  v1=\"{v1}\"\n  v2=\"{v2}\" v3=\"{v3}\" slic3rpe:mmu_segmentation=\"4\"/>\n", false, "",
     kVertexLine},
    {"single_quotes", "<triangle v1='{v1}' v2='{v2}' v3='{v3}' pid='1' p1='{p1}' p2='{p2}' p3='{p3}'/>\n", true, "",
     "<vertex x='{x}' y='{y}' z='{z}'/>\n"},
    {"white_space_around_equals", "<triangle\tv1 = \"{v1}\"\tv2\n=\n'{v2}' v3= \"{v3}\" p1 ='{p1}' p2=\t\"{p2}\" p3=\"{p3}\"/>\n",
     true, "", "<vertex\tx = \"{x}\"\ny\n=\n\"{y}\" z= '{z}' />\n"},
    {"core_prefix", "<m:triangle v1=\"{v1}\" v2=\"{v2}\" v3=\"{v3}\"/>\n", false, "m:",
     "<m:vertex x=\"{x}\" y=\"{y}\" z=\"{z}\"/>\n"},
};

// `line` with each {name} of `slots` replaced by its value.
std::string FillSlots(std::string line, const std::vector<std::pair<std::string, std::string>>& slots) {
  // The slots are filled in the order given, and a value may not contain its own slot or the inner
  // loop would not end. The coordinates passed in by ForeignModel are plain numbers.
  for (const auto& [slot, value] : slots) {
    for (size_t at = line.find(slot); at != std::string::npos; at = line.find(slot)) line.replace(at, slot.size(), value);
  }
  return line;
}

// Writes the same mesh either as the source or as the expected result. An empty `rows` gives each
// triangle row 0, the source form; otherwise `rows` needs one entry for each triangle, since it is
// indexed by triangle number without a check. Everything outside the triangle lines is identical
// for both uses, so comparing the whole text also proves that the rest was left alone.
std::string ForeignModel(const ForeignStyle& style, const Mesh& mesh, const std::vector<int>& rows) {
  const std::string m = style.prefix;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made elsewhere -->\n"
      "<" + m + "model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:slic3rpe=\"http://schemas.slic3r.org/3mf/2017/06\">\n"
      " <" + m + "metadata name=\"Application\">Other &amp; tool</" + m + "metadata>\n"
      " <" + m + "resources>\n  <" + m + "object id=\"1\" type=\"model\">\n   <" + m + "mesh>\n    <" + m + "vertices>\n";
  for (const Vec3f& v : mesh.vertices) {
    // std::to_string writes six digits after the point, so the same mesh gives the same vertex
    // text on both calls.
    xml += FillSlots(style.vertex, {{"{x}", std::to_string(v.x)}, {"{y}", std::to_string(v.y)}, {"{z}", std::to_string(v.z)}});
  }
  xml += "    </" + m + "vertices>\n    <" + m + "triangles>\n";
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    xml += Fill(style.triangle, Rotated(ValuesOf(mesh.triangles[i], i), rows.empty() ? 0 : rows[i], style.rotates_properties));
  }
  xml += "    </" + m + "triangles>\n   </" + m + "mesh>\n  </" + m + "object>\n </" + m + "resources>\n"
         " <" + m + "build><" + m + "item objectid=\"1\"/></" + m + "build>\n</" + m + "model>\n";
  return xml;
}

class MarkForeignText : public ::testing::TestWithParam<std::tuple<ForeignStyle, WatermarkAnchor>> {};

// Only the places of the triangles' values change: the marked text is the
// source text with each triangle in one of its rotations, and detection
// finds the payload.
TEST_P(MarkForeignText, OnlyTriangleValuesMove) {
  const auto [style, anchor] = GetParam();
  const Mesh mesh = ovelund_3mf::testing::GridMesh(24, 16);
  // The package mixes a stored entry, the deflated model and a deflated configuration entry of
  // another tool, so copying beside a rewritten part is covered as well.
  HandZip zip;
  zip.Stored("[Content_Types].xml", "<Types/>");
  zip.Deflated("3D/3dmodel.model", ForeignModel(style, mesh, {}));
  zip.Deflated("Metadata/Slic3r_PE.config", "; setting = 1\n");
  const std::vector<uint8_t> source = zip.Build();
  const WatermarkConfig config = Config("lot 4", anchor);
  const std::vector<uint8_t> marked = WatermarkPackage(source, config);

  const std::string text = EntryText(marked, "3D/3dmodel.model");
  // Rebuild the text triangle by triangle with the rotation that matches.
  std::vector<int> rows;
  // Moves the cursor to just past the opening triangles tag. From there the triangles follow one
  // another without a gap, because each style's line includes whatever separates it from the next
  // one.
  const std::string triangles_open = "<" + std::string(style.prefix) + "triangles>\n";
  size_t at = text.find(triangles_open);
  ASSERT_NE(at, std::string::npos);
  at += triangles_open.size();
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    int found = -1;
    // The three rotations of a triangle hold the same values in other places, so their lines are
    // equally long and the cursor moves on by the same amount whichever one matches. Should two
    // rows give the same text, the first is taken, which rebuilds the same text all the same.
    for (int row = 0; row < 3 && found < 0; ++row) {
      const std::string line = Fill(style.triangle, Rotated(ValuesOf(mesh.triangles[i], i), row, style.rotates_properties));
      if (text.compare(at, line.size(), line) == 0) {
        found = row;
        at += line.size();
      }
    }
    // Stopping here matters: after a triangle with no match the cursor would stand in the wrong
    // place for those that follow, and `rows` would no longer line up with the mesh for
    // ForeignModel.
    ASSERT_GE(found, 0) << "triangle " << i << " is not a rotation of the source";
    rows.push_back(found);
  }
  // The loop looked only at the triangle lines. This comparison covers the declaration, the
  // comment, the metadata, the vertices and the closing tags too.
  EXPECT_EQ(text, ForeignModel(style, mesh, rows));
  const WatermarkResult result = DetectWatermark(marked, config.key);
  EXPECT_EQ(result.payload, Bytes("lot 4"));
  EXPECT_EQ(result.anchor, anchor);
  EXPECT_TRUE(HasL2Signature(marked));
  EXPECT_EQ(EntryText(marked, "Metadata/Slic3r_PE.config"), "; setting = 1\n");
}

// Eight styles with two anchors give sixteen tests.
INSTANTIATE_TEST_SUITE_P(Styles, MarkForeignText,
                         ::testing::Combine(::testing::ValuesIn(kStyles),
                                            ::testing::Values(WatermarkAnchor::Index,
                                                              WatermarkAnchor::Geometry)),
                         CaseAndAnchorName);

// Packages whose model parts are found through relationships: a root model
// under another name that "_rels/.rels" names, object parts under other
// names that the root's relationships name. Every part's triangles are
// numbered, marked and read back; the other entries stay as they were.
struct Layout {
  // Where the parts lie and how relationships name them. The root's target is read from the
  // package root, an object's target from the folder of the root model, so `objects` pairs each
  // part name with the target that leads to it.
  const char* name;
  const char* root;         // the root model part
  const char* root_target;  // its target in "_rels/.rels"
  std::vector<std::pair<std::string, std::string>> objects;  // object parts, their targets from the root
};

// The targets come both as absolute names and as relative ones. "../Parts/a.model" seen from
// "3D/3dmodel.model" leads to "Parts/a.model", and "Objects/x.model" seen from "Models/main.model"
// leads to "Models/Objects/x.model".
const Layout kLayouts[] = {
    {"root_named_otherwise", "3D/model.model", "/3D/model.model", {}},
    {"root_in_another_folder_relative_target", "Models/main.model", "Models/main.model", {}},
    {"object_parts_elsewhere", "3D/3dmodel.model", "/3D/3dmodel.model",
     {{"Parts/a.model", "../Parts/a.model"}, {"Parts/b.model", "/Parts/b.model"}}},
    {"root_and_object_parts_elsewhere", "Models/main.model", "/Models/main.model",
     {{"Models/Objects/x.model", "Objects/x.model"}, {"3D/Objects/object_1.model", "/3D/Objects/object_1.model"}}},
};

// Serves for "_rels/.rels" as well as for the root model's own relationships, as both use the same
// relationship type for a model. The Ids count up from "rel0", so they stay unique within one
// part. Targets are pasted in without escaping and must not hold characters XML treats specially.
std::string ModelRelationships(const std::vector<std::string>& targets) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < targets.size(); ++i) {
    text += "<Relationship Target=\"" + targets[i] + "\" Id=\"rel" + std::to_string(i) +
            "\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>";
  }
  return text + "</Relationships>";
}

class MarkLayout : public ::testing::TestWithParam<std::tuple<Layout, WatermarkAnchor>> {};

TEST_P(MarkLayout, EveryModelPartIsMarkedAndRead) {
  const auto [layout, anchor] = GetParam();
  // The root comes first in `parts`, so index 0 is the root and the object parts follow in the
  // order of the layout.
  std::vector<std::string> parts = {layout.root};
  std::vector<std::string> object_targets;
  for (const auto& [part, target] : layout.objects) {
    parts.push_back(part);
    object_targets.push_back(target);
  }
  HandZip zip;
  zip.Stored("[Content_Types].xml", "<Types/>");
  uint64_t triangles = 0;
  // Counting down with `k-- > 0` lets the unsigned index reach 0 and stop there. With two objects
  // the parts are written as 2, 1, 0 with grids 20, 22 and 24 wide, so the parts have different
  // meshes and the root lies last in the archive.
  for (size_t k = parts.size(); k-- > 0;) {  // object parts before the root
    const Mesh mesh = ovelund_3mf::testing::GridMesh(24 - 2 * static_cast<uint32_t>(k), 12);
    triangles += mesh.triangles.size();
    zip.Deflated(parts[k], ForeignModel(kStyles[0], mesh, {}));
  }
  zip.Stored("_rels/.rels", ModelRelationships({layout.root_target}));
  // A root without object parts gets no relationships part at all, which is the case in the first
  // two layouts.
  if (!object_targets.empty()) {
    zip.Deflated(detail::RelationshipsPartOf(layout.root), ModelRelationships(object_targets));
  }
  const std::vector<uint8_t> source = zip.Build();
  const WatermarkConfig config = Config("layout", anchor);
  const std::vector<uint8_t> marked = WatermarkPackage(source, config);

  const WatermarkResult result = DetectWatermark(marked, config.key);
  EXPECT_EQ(result.payload, Bytes("layout"));
  EXPECT_EQ(result.anchor, anchor);
  // The reader gives one rotation for each triangle it reads. A total equal to the sum over the
  // grids shows that no part was missed and none was read twice.
  EXPECT_EQ(detail::ReadTriangles(marked).index_rotations.size(), triangles);
  for (const std::string& part : parts) {
    const std::string before = EntryText(source, part), after = EntryText(marked, part);
    // Rotating moves value text from place to place within a tag, so a marked part keeps its
    // length while its content changes. A part that came out identical was not reached by the
    // marker.
    EXPECT_EQ(after.size(), before.size()) << part;
    EXPECT_NE(after, before) << part << " was not marked";
  }
  // The marker must be the whole extra field of a model part's local header. The comparison is
  // against `model_part`, so the check works in both directions: an entry that is not a model part
  // must not carry exactly that field.
  const std::vector<uint8_t> marker(detail::kPackageMarkerField.begin(), detail::kPackageMarkerField.end());
  for (const auto& entry : zip_test::ReadArchive(marked).entries) {
    const bool model_part = std::find(parts.begin(), parts.end(), entry.name) != parts.end();
    EXPECT_EQ(zip_test::ReadLocalHeader(marked, entry.local_header_offset).extra == marker, model_part) << entry.name;
  }
  EXPECT_EQ(EntryText(marked, "_rels/.rels"), EntryText(source, "_rels/.rels"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, MarkLayout,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::Values(WatermarkAnchor::Index, WatermarkAnchor::Geometry)),
                         CaseAndAnchorName);

// The bytes of the archive from `from` to `to`.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& zip, uint64_t from, uint64_t to) {
  // Needs from <= to <= zip.size(), as the offsets are not checked. The casts are there because
  // iterators move by a signed distance.
  return {zip.begin() + static_cast<std::ptrdiff_t>(from), zip.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Non-model entries keep their local header and data byte for byte, their
// central record its fields (a ZIP64 one included); the archive comment stays.
TEST(MarkPackage, CopiesOtherEntriesAsTheyWere) {
  // The model lies between the two copied entries. Its compressed size can change with marking, so
  // the entry after it may land at another offset, while the one before it stays in place.
  const std::string model = watermark_test::HandModelXml(watermark_test::VariedTriangles(2000), {});
  HandZip zip;
  zip.Deflated("Metadata/thumbnail.png", std::string(3000, 'x'));
  zip.Deflated("3D/3dmodel.model", model);
  // The call returns the entry it added, which can still be altered until Build writes the
  // archive. Here it switches that one entry to ZIP64 fields.
  zip.Stored("Metadata/plate_1.json", "{\"a\": 1}").zip64 = true;
  const std::vector<uint8_t> source = zip.Build({std::nullopt, false, "archive note"});

  const WatermarkConfig config = Config("copy test", WatermarkAnchor::Index);
  const std::vector<uint8_t> marked = WatermarkPackage(source, config);
  // The test reader wants the end record last: it is read without the comment.
  const auto without_comment = [](const std::vector<uint8_t>& zip) {
    // The 12 is the length of "archive note", and the check of the comment further down counts on
    // the same number. A note of another length needs both changed.
    return zip_test::ReadArchive(std::span<const uint8_t>(zip).first(zip.size() - 12));
  };
  const auto before = without_comment(source);
  const auto after = without_comment(marked);
  ASSERT_EQ(after.entries.size(), before.entries.size());
  for (size_t i = 0; i < before.entries.size(); ++i) {
    EXPECT_EQ(after.entries[i].name, before.entries[i].name);
    if (before.entries[i].name == "3D/3dmodel.model") continue;
    const auto& b = before.entries[i];
    const auto& a = after.entries[i];
    // An entry's span runs from its local header to the end of its data. Each archive uses its own
    // offsets and header sizes, so the comparison holds even where the entry has moved.
    const uint64_t b_end = zip_test::ReadLocalHeader(source, b.local_header_offset).data_offset + b.compressed_size;
    const uint64_t a_end = zip_test::ReadLocalHeader(marked, a.local_header_offset).data_offset + a.compressed_size;
    EXPECT_EQ(Slice(marked, a.local_header_offset, a_end), Slice(source, b.local_header_offset, b_end)) << b.name;
    // Only the length of the central extra field is compared. For a ZIP64 entry that field can
    // hold the local header offset, which may rightly differ after the model before it has changed
    // size.
    EXPECT_EQ(a.extra.size(), b.extra.size());
    EXPECT_EQ(a.crc32, b.crc32);
    EXPECT_EQ(a.external_attributes, b.external_attributes);
  }
  EXPECT_EQ(std::string(marked.end() - 12, marked.end()), "archive note");
  EXPECT_EQ(DetectWatermark(marked, config.key).payload, Bytes("copy test"));
}

// A ZIP with one entry whose sizes follow its data in a descriptor.
std::vector<uint8_t> DescriptorZip(const std::string& model, const std::string& other) {
  // The archive is put together by hand in three steps: local entries, central directory, end
  // record. Each step needs offsets or sizes from the one before it, so `entries` keeps what the
  // directory has to repeat.
  std::vector<uint8_t> out;
  struct Written { std::string name; std::vector<uint8_t> stored; uint32_t crc; uint64_t size; uint64_t offset; uint16_t flags; };
  std::vector<Written> entries;
  const auto add = [&](const std::string& name, const std::string& text, bool descriptor) {
    // The initialiser reads out.size() before any byte of this entry is appended, which makes it
    // the offset of the local header. Flag value 8 is the bit that tells readers to expect a data
    // descriptor.
    Written w{name, watermark_test::RawDeflate(text),
              static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))),
              text.size(), out.size(), static_cast<uint16_t>(descriptor ? 8 : 0)};
    hostile_zip::Put(out, 0x04034b50, 4);
    hostile_zip::Put(out, 20, 2);
    hostile_zip::Put(out, w.flags, 2);
    hostile_zip::Put(out, 8, 2);
    hostile_zip::Put(out, 0, 4);
    // With a descriptor the local header holds zeros for the CRC and both sizes. The true values
    // stand after the data and in the central record, so a copier that trusted the local header
    // would take the entry to be empty.
    hostile_zip::Put(out, descriptor ? 0 : w.crc, 4);
    hostile_zip::Put(out, descriptor ? 0 : w.stored.size(), 4);
    hostile_zip::Put(out, descriptor ? 0 : w.size, 4);
    hostile_zip::Put(out, name.size(), 2);
    hostile_zip::Put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), w.stored.begin(), w.stored.end());
    // The descriptor is written with its signature and 32-bit sizes, 16 bytes in all. These bytes
    // lie outside the compressed size, so a copy that ends with the data would leave them out.
    if (descriptor) {
      hostile_zip::Put(out, 0x08074b50, 4);
      hostile_zip::Put(out, w.crc, 4);
      hostile_zip::Put(out, w.stored.size(), 4);
      hostile_zip::Put(out, w.size, 4);
    }
    entries.push_back(w);
  };
  add("Metadata/notes.txt", other, true);
  add("3D/3dmodel.model", model, true);
  // Taken before the first central record is appended, since the end record has to give the place
  // where the directory starts.
  const uint64_t cd = out.size();
  for (const Written& w : entries) {
    hostile_zip::Put(out, 0x02014b50, 4);
    hostile_zip::Put(out, 20, 2);
    hostile_zip::Put(out, 20, 2);
    hostile_zip::Put(out, w.flags, 2);
    hostile_zip::Put(out, 8, 2);
    hostile_zip::Put(out, 0, 4);
    hostile_zip::Put(out, w.crc, 4);
    hostile_zip::Put(out, w.stored.size(), 4);
    hostile_zip::Put(out, w.size, 4);
    hostile_zip::Put(out, w.name.size(), 2);
    hostile_zip::Put(out, 0, 6);
    hostile_zip::Put(out, 0, 2);
    hostile_zip::Put(out, 0x81A40000u, 4);
    hostile_zip::Put(out, w.offset, 4);
    out.insert(out.end(), w.name.begin(), w.name.end());
  }
  // Has to be computed before the end record is appended, or the directory's size would include
  // part of that record.
  const uint64_t cd_size = out.size() - cd;
  hostile_zip::Put(out, 0x06054b50, 4);
  hostile_zip::Put(out, 0, 4);
  hostile_zip::Put(out, entries.size(), 2);
  hostile_zip::Put(out, entries.size(), 2);
  hostile_zip::Put(out, cd_size, 4);
  hostile_zip::Put(out, cd, 4);
  hostile_zip::Put(out, 0, 2);
  return out;
}

TEST(MarkPackage, CopiesEntriesWithDataDescriptors) {
  const std::string model = watermark_test::HandModelXml(watermark_test::VariedTriangles(1500), {});
  const std::vector<uint8_t> source = DescriptorZip(model, "some notes, kept as written");
  const WatermarkConfig config = Config("dd", WatermarkAnchor::Index);
  const std::vector<uint8_t> marked = WatermarkPackage(source, config);
  // The notes entry comes first: local header, data and descriptor unchanged.
  const auto archive = zip_test::ReadArchive(source);
  // The directory lists the entries in the order they lie in, so the second record's offset is
  // also the end of the first entry. The slice up to it includes the first entry's 16 descriptor
  // bytes, which its compressed size does not count.
  const uint64_t notes_end = archive.entries[1].local_header_offset;
  EXPECT_EQ(Slice(marked, 0, notes_end), Slice(source, 0, notes_end));
  EXPECT_EQ(DetectWatermark(marked, config.key).payload, Bytes("dd"));
  EXPECT_EQ(EntryText(marked, "Metadata/notes.txt"), "some notes, kept as written");
}

// Triangles are numbered in detection's reading order even when the parts
// lie in another order in the archive.
TEST(MarkPackage, NumbersPartsInReadingOrder) {
  // `first`, `second` and `third` are named for the expected numbering: the root, then object_2,
  // then object_10. The archive holds them in exactly the reverse order. Sorting the names as
  // plain text would also be wrong, as it puts object_10 before object_2.
  const auto triangles = watermark_test::VariedTriangles(900);
  const std::vector<IndexTriangle> first(triangles.begin(), triangles.begin() + 300);
  const std::vector<IndexTriangle> second(triangles.begin() + 300, triangles.begin() + 600);
  const std::vector<IndexTriangle> third(triangles.begin() + 600, triangles.end());
  HandZip zip;
  zip.Deflated("3D/Objects/object_10.model", watermark_test::HandModelXml(third, {}));
  zip.Deflated("3D/Objects/object_2.model", watermark_test::HandModelXml(second, {}));
  zip.Deflated("3D/3dmodel.model", watermark_test::HandModelXml(first, {}));
  const WatermarkConfig config = Config("order", WatermarkAnchor::Index);
  const WatermarkResult result = DetectWatermark(WatermarkPackage(zip.Build(), config), config.key);
  EXPECT_EQ(result.payload, Bytes("order"));
  // With the Index anchor a triangle's number decides what it carries. Had the marker numbered the
  // parts otherwise than detection reads them, the payload would not come back whole.
  EXPECT_FALSE(result.payload_truncated);
}

// The frame is planned from the first triangles of the package, read ahead
// of the rewriting: within the part being written, past its end when the
// part has fewer triangles than the plan needs, or by a census of the whole
// package. Every way gives the writer's own rows.
struct ReadAheadCase {
  // The sizes of one or two grids and the payload to plan for. A `second_cols` of 0 leaves out the
  // second object, and with it the production layout.
  const char* name;
  uint32_t first_cols, first_rows;
  uint32_t second_cols, second_rows;  // 0: one object
  const char* payload;
};

// The cases vary how many triangles the first part has against what the plan wants to see: plenty,
// too few in the whole package, and too few in the first part with more in the next.
const ReadAheadCase kReadAheadCases[] = {
    {"census_within_the_first_part", 30, 20, 0, 0, "buyer #17"},
    {"mesh_shorter_than_the_census", 3, 2, 0, 0, "a payload longer than this mesh holds"},
    {"first_part_shorter_than_the_census", 2, 1, 30, 20, "buyer #17"},
};

class MarkReadsAhead : public ::testing::TestWithParam<std::tuple<ReadAheadCase, WatermarkAnchor>> {};

// The result is compared with the writer's own and no payload is detected. That keeps the
// expectation exact even for the mesh that is too small for its payload.
TEST_P(MarkReadsAhead, AsFarAsThePlanNeeds) {
  const auto [c, anchor] = GetParam();
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("first", ovelund_3mf::testing::GridMesh(c.first_cols, c.first_rows)));
  if (c.second_cols > 0) {
    b.AddBuildItem(b.AddMeshObject("second", ovelund_3mf::testing::GridMesh(c.second_cols, c.second_rows)));
    // Production gives each object its own part, so the planning has to look past the end of the
    // first one.
    b.EnableProduction();
  }
  const Document doc = b.Build();
  WriteOptions options;
  options.watermark = Config(c.payload, anchor);
  const std::vector<uint8_t> expected = WriteToBuffer(doc, options);
  const std::vector<uint8_t> marked = WatermarkPackage(WriteToBuffer(doc), options.watermark);
  const auto expected_entries = zip_test::ReadArchive(expected).entries;
  const auto marked_entries = zip_test::ReadArchive(marked).entries;
  ASSERT_EQ(marked_entries.size(), expected_entries.size());
  for (size_t i = 0; i < expected_entries.size(); ++i) {
    EXPECT_EQ(zip_test::ExtractEntry(marked, marked_entries[i]),
              zip_test::ExtractEntry(expected, expected_entries[i]))
        << expected_entries[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkReadsAhead,
                         ::testing::Combine(::testing::ValuesIn(kReadAheadCases),
                                            ::testing::Values(WatermarkAnchor::Index,
                                                              WatermarkAnchor::Geometry)),
                         CaseAndAnchorName);

// Text read ahead is kept up to 16 MiB; past that the part is inflated
// again. A long comment among the triangles takes that way; the triangles
// come out as they do without it.
TEST(MarkPackage, ReadsThePartAgainWhenTheTextAheadIsTooLongToKeep) {
  const std::string plain = watermark_test::HandModelXml(watermark_test::VariedTriangles(600), {});
  size_t at = 0;
  // The search text also matches the opening of the element that holds the triangles. The eleventh
  // match is therefore the tenth triangle, and nine triangles stand before the comment.
  for (int t = 0; t < 11; ++t) at = plain.find("<triangle", at + 1);
  // 17 MiB of spaces is just over the 16 MiB that are kept. As spaces deflate to very little, the
  // package would be far too small for that much text without the padding below.
  const std::string comment = "<!--" + std::string(size_t{17} << 20, ' ') + "-->";
  const std::string padded = plain.substr(0, at) + comment + plain.substr(at);
  const WatermarkConfig config = Config("far ahead", WatermarkAnchor::Index);
  const auto mark = [&](const std::string& text) {
    HandZip zip;
    zip.Deflated("3D/3dmodel.model", text);
    // Within the budget of text the package's size allows.
    zip.Stored("Metadata/padding.bin", std::string(text.size() / detail::kTextBytesPerPackageByte, 'p'));
    return WatermarkPackage(zip.Build(), config);
  };
  const std::vector<uint8_t> marked = mark(padded);
  std::string text = EntryText(marked, "3D/3dmodel.model");
  // The comment must still be at the same offset, because rotating the triangles before it does
  // not change their length. Only then does erasing that range give the text to compare with the
  // unpadded model's.
  ASSERT_EQ(text.compare(at, comment.size(), comment), 0);
  text.erase(at, comment.size());
  EXPECT_EQ(text, EntryText(mark(plain), "3D/3dmodel.model"));
  EXPECT_EQ(DetectWatermark(marked, config.key).payload, Bytes("far ahead"));
}

// One package that must be refused. `build` is a plain function pointer, so the lambdas in the
// table capture nothing and the bytes are made when the test runs. `message` is a part of the
// error text, chosen to tell this refusal from the others.
struct Refusal {
  const char* name;
  std::vector<uint8_t> (*build)();
  const char* message;
};

std::vector<uint8_t> OneModel(std::string_view text) {
  HandZip zip;
  zip.Deflated("3D/3dmodel.model", text);
  return zip.Build();
}

// These are at namespace scope so that the lambdas of the table can use them without a capture.
const std::string kTinyModel = watermark_test::HandModelXml(watermark_test::VariedTriangles(10), {});
const std::string kCore = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

// Two local entries of the names given, each a model part: 32 triangles,
// then 1,058.
std::vector<uint8_t> TwoModels(const char* first, const char* second) {
  // The two parts differ widely in size, so readers that settled on different ones of the two
  // would see different triangles.
  HandZip zip;
  zip.Deflated(first, watermark_test::HandModelXml(watermark_test::VariedTriangles(32), {}));
  zip.Deflated(second, watermark_test::HandModelXml(watermark_test::VariedTriangles(1058), {}));
  return zip.Build();
}

// A model part and a thumbnail, with the end records of `tail`.
std::vector<uint8_t> ModelAndThumbnail(const watermark_test::HandTail& tail) {
  // The archive always holds two records. `tail` decides what the end records claim about them, so
  // a declared count of 1 or 3 contradicts the directory.
  HandZip zip;
  zip.Deflated("3D/3dmodel.model", kTinyModel);
  zip.Stored("Metadata/thumb.bin", "thumbnail");
  return zip.Build(tail);
}

const Refusal kRefusals[] = {
    {"not_a_zip", [] { return Bytes("this is not a zip archive at all"); }, "not a ZIP archive"},
    {"empty_zip", [] { return HandZip().Build(); }, "holds no 3MF model part"},
    {"no_model_part", [] {
       HandZip zip;
       zip.Stored("Metadata/notes.txt", "no model here");
       return zip.Build();
     }, "holds no 3MF model part"},
    {"root_named_by_relationships_missing", [] {
       HandZip zip;
       // The relationship names a part that is not in the archive. Another part ending in ".model"
       // is there, but it may not take the root's place.
       zip.Stored("_rels/.rels", ModelRelationships({"/3D/model.model"}));
       zip.Deflated("3D/other.model", kTinyModel);
       return zip.Build();
     }, "holds no 3MF model part"},
    {"no_triangles", [] {
       // The single triangle tag has no v3, so it does not count as a triangle and the model is
       // treated as having none.
       return OneModel("<model><resources><object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/>"
                       "</vertices><triangles><triangle v1=\"0\" v2=\"0\"/></triangles></mesh></object>"
                       "</resources><build/></model>");
     }, "hold no triangles"},
    {"encrypted_entry", [] {
       std::vector<uint8_t> zip = OneModel(kTinyModel);
       const auto archive = zip_test::ReadArchive(zip);
       // Byte 8 of a central record is where its flags start, and the lowest bit set there
       // declares the entry encrypted. The data itself is left as it was, so the refusal rests on
       // the flag.
       watermark_test::Patch(zip, archive.entries[0].offset + 8, 1, 2);
       return zip;
     }, "is encrypted"},
    {"unsupported_method", [] {
       HandZip zip;
       zip.Deflated("3D/3dmodel.model", kTinyModel);
       // The unknown method is on an entry that is not a model part, so the whole archive is
       // refused and not just a part that would have to be inflated.
       zip.Stored("Metadata/x.bin", "abc").method = 12;
       return zip.Build();
     }, "compression method 12"},
    {"two_records_one_entry", [] { return hostile_zip::RepeatedRecords(1 << 20, 2); }, "name the same local entry"},
    // Damaged directories: readers would disagree on which entries there are.
    {"repeated_model_part", [] { return TwoModels("3D/3dmodel.model", "3D/3dmodel.model"); },
     "two entries name the part \"3D/3dmodel.model\""},
    {"model_part_repeated_in_another_case", [] { return TwoModels("3D/Objects/a.model", "3D/objects/A.MODEL"); },
     "(\"3D/Objects/a.model\" and \"3D/objects/A.MODEL\": part names are compared without regard to case)"},
    {"model_part_repeated_under_other_order", [] {
       return TwoModels("3D/Objects/object_1.model", "3D/Objects/OBJECT_1.model");
     }, "two entries name the part \"3D/Objects/object_1.model\" (\"3D/Objects/object_1.model\" and \"3D/Objects/OBJECT_1.model\""},
    {"repeated_other_entry", [] {
       // Here the repeated entries are not model parts, differ only in case, and have the model
       // between them. Names are thus compared across the whole directory and not just between
       // neighbours.
       HandZip zip;
       zip.Stored("Metadata/thumb.bin", "one");
       zip.Deflated("3D/3dmodel.model", kTinyModel);
       zip.Stored("metadata/THUMB.bin", "two");
       return zip.Build();
     }, "two entries name the part \"Metadata/thumb.bin\""},
    {"count_smaller", [] { return ModelAndThumbnail({1, false, ""}); },
     "the entry count its end records declare (1) is not the number of records its central directory holds (2)"},
    {"count_larger", [] { return ModelAndThumbnail({3, false, ""}); },
     "the entry count its end records declare (3) is not the number of records its central directory holds (2)"},
    {"zip64_count_smaller", [] { return ModelAndThumbnail({1, true, ""}); },
     "the entry count its end records declare (1) is not the number of records its central directory holds (2)"},
    {"zip64_count_larger", [] { return ModelAndThumbnail({1ull << 40, true, ""}); },
     "the entry count its end records declare (1099511627776) is not the number"},
    {"end_record_and_zip64_counts_differ", [] {
       std::vector<uint8_t> zip = ModelAndThumbnail({std::nullopt, true, ""});
       // An end record without a comment is 22 bytes long, so zip.size() - 22 is its start; the
       // tail's empty comment is what makes that true. Its two counts become 1 while the ZIP64
       // record keeps the real 2.
       watermark_test::Patch(zip, zip.size() - 22 + 8, 1, 2);  // both 16-bit counts
       watermark_test::Patch(zip, zip.size() - 22 + 10, 1, 2);
       return zip;
     }, "its end record and its ZIP64 end record declare different entry counts"},
    {"stacked_headers", [] { return hostile_zip::OverlappingEntries(1 << 20, 3); }, "does not match its record"},
    {"overlapping_entries", [] {
       HandZip zip;
       zip.Stored("Metadata/a.txt", "aaaa");
       zip.Deflated("3D/3dmodel.model", kTinyModel);
       std::vector<uint8_t> bytes = zip.Build();
       const auto archive = zip_test::ReadArchive(bytes);
       // Byte 20 of the central record is the compressed size. Raising it from 4 to 40 makes the
       // text entry claim 36 bytes more than it has, which reach into the local header of the
       // model behind it.
       watermark_test::Patch(bytes, archive.entries[0].offset + 20, 40, 4);  // runs into the model
       return bytes;
     }, "overlap"},
    {"unclosed_tag", [] {
       HandZip zip;
       // The tag holds 2 MiB of spaces, twice the limit. At 64 bytes of text for each byte of
       // package that needs 32 KiB, and the 64 KiB of padding give more, so it is the tag's length
       // that is refused and not the amount of text.
       zip.Deflated("3D/3dmodel.model", "<model><triangles><triangle " + std::string(size_t{2} << 20, ' '));
       zip.Stored("Metadata/padding.bin", std::string(size_t{64} << 10, 'p'));  // within the text budget
       return zip.Build();
     }, "longer than 1 MiB"},
    // 256 MiB of triangles from under a megabyte: refused before any of it is inflated.
    {"text_past_the_budget", [] { return hostile_zip::TriangleBomb(256ull << 20); },
     "bytes of text, more than 64 times the package's size"},
    {"unclosed_element", [] { return OneModel("<model><resources>"); }, "is not closed"},
    {"mismatched_tags", [] { return OneModel("<model><resources></model>"); }, "does not match"},
    {"text_outside_root", [] { return OneModel("<model/>trailing"); }, "outside the root"},
    {"doctype", [] { return OneModel("<!DOCTYPE model [<!ENTITY a \"b\">]><model/>"); }, "declaration"},
    {"lt_in_attribute", [] { return OneModel("<model a=\"<\"/>"); }, "'<' in an attribute"},
    {"triangle_in_comment", [] {
       return OneModel("<model><!-- <triangle v1=\"1\" v2=\"2\" v3=\"3\"/> --></model>");
     }, "inside a comment"},
    {"index_inside_other_value", [] {
       // The value of `note` contains text that looks just like a v1 attribute and stands ahead of
       // the real one. A plain search for v1 would find the wrong number.
       return OneModel("<model><triangle note=' v1=\"5\"' v1=\"1\" v2=\"2\" v3=\"3\"/></model>");
     }, "cannot be marked safely"},
    {"prefixed_triangle_in_comment", [] {
       return OneModel("<model xmlns:m=\"" + kCore + "\"><!-- <m:triangle v1=\"1\" v2=\"2\" v3=\"3\"/> --></model>");
     }, "inside a comment"},
    {"core_prefix_bound_below_the_root", [] {
       return OneModel("<model><mesh xmlns:m=\"" + kCore + "\"><m:triangle v1=\"1\" v2=\"2\" v3=\"3\"/></mesh></model>");
     }, "binds prefix \"m\" below the root element to the core namespace"},
    {"core_prefix_bound_elsewhere_below_the_root", [] {
       return OneModel("<model xmlns:m=\"" + kCore + "\"><mesh xmlns:m=\"http://example.com/x\"/></model>");
     }, "away from the core namespace"},
    {"core_binding_inside_another_value", [] {
       return OneModel("<model note=' xmlns:m=\"" + kCore + "\"'><triangle v1=\"1\" v2=\"2\" v3=\"3\"/></model>");
     }, "where it cannot be read safely"},
    {"core_binding_after_a_gt_in_a_value", [] {
       // XML allows '>' inside an attribute value. A reader that ended the tag at the first '>'
       // would miss the namespace binding that follows it.
       return OneModel("<model note='a>b' xmlns:m=\"" + kCore + "\"><triangle v1=\"1\" v2=\"2\" v3=\"3\"/></model>");
     }, "where it cannot be read safely"},
    {"partial_properties", [] {
       // Two of the three properties fit neither case that marking knows: a lone p1 stays put, and
       // a full set moves with the corners.
       return OneModel("<model><triangle v1=\"1\" v2=\"2\" v3=\"3\" p1=\"0\" p2=\"1\"/></model>");
     }, "p2 or p3"},
    {"damaged_deflate", [] {
       HandZip zip;
       // Cuts the compressed data down to its first 20 bytes, so the stream stops before its end.
       zip.Deflated("3D/3dmodel.model", kTinyModel).stored.resize(20);
       return zip.Build();
     }, "damaged"},
    {"signed_package", [] {
       HandZip zip;
       zip.Deflated("3D/3dmodel.model", kTinyModel);
       zip.Stored("_xmlsignatures/sig1.xml", "<Signature/>");
       return zip.Build();
     }, "digitally signed"},
    {"secure_content", [] {
       HandZip zip;
       // No keystore part is in the archive. The relationship's type alone is enough for the
       // refusal.
       zip.Stored("_rels/.rels",
                  "<Relationships><Relationship Target=\"/Secure/keystore.xml\" Id=\"r\" "
                  "Type=\"http://schemas.microsoft.com/3dmanufacturing/2019/04/keystore\"/></Relationships>");
       zip.Deflated("3D/3dmodel.model", kTinyModel);
       return zip.Build();
     }, "Secure Content"},
    // Character references spell the same words: the text is compared as XML reads it.
    {"secure_content_in_character_references", [] {
       HandZip zip;
       // The reference &#115; is the letter s, so the type reads as "keystore" once decoded. This
       // relationships part is deflated, so it has to be inflated as well before it is compared.
       zip.Deflated("_rels/.rels",
                    "<Relationships><Relationship Target=\"/Secure/k.xml\" Id=\"r\" "
                    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2019/04/key&#115;tore\"/></Relationships>");
       zip.Deflated("3D/3dmodel.model", kTinyModel);
       return zip.Build();
     }, "Secure Content"},
    {"encrypted_part_type_in_hex_references", [] {
       HandZip zip;
       // Hexadecimal 45 is E and 46 is F, so the content type ends in "EncryptedFile". The two
       // references differ in the case of their x, and both forms have to be recognised.
       zip.Stored("[Content_Types].xml",
                  "<Types><Default Extension=\"bin\" ContentType=\"application/vnd.ms-package.3dmanufacturing-"
                  "&#x45;ncrypted&#X46;ile\"/></Types>");
       zip.Deflated("3D/3dmodel.model", kTinyModel);
       return zip.Build();
     }, "Secure Content"},
};

class MarkRefuses : public ::testing::TestWithParam<Refusal> {};

// Refused with the clear error; from a file, nothing is written and an
// existing output keeps its bytes.
TEST_P(MarkRefuses, WithAClearErrorWritingNothing) {
  const Refusal& refusal = GetParam();
  const std::vector<uint8_t> source = refusal.build();
  const WatermarkConfig config = Config("x", WatermarkAnchor::Geometry);
  // Only InputError is caught, so an exception of another type fails the test. The message must
  // contain the case's own text and start with the common prefix; rfind with position 0 can match
  // only at the very start.
  try {
    WatermarkPackage(source, config);
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find(refusal.message), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("Cannot watermark package: ", 0), 0u) << e.what();
  }
  // The process id and the case name in the directory's name keep test processes that run at the
  // same time apart. It is removed first in case an earlier run with the same id left it behind.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ovelund_refusal_" + std::to_string(::getpid()) + "_" + refusal.name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The stream is a temporary and is closed at the end of the statement, so the file is complete
  // before WatermarkFile opens it. The same holds for the target below.
  std::ofstream(dir / "in.3mf", std::ios::binary)
      .write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
  std::ofstream(dir / "target.3mf", std::ios::binary) << "previous contents";
  // One call aims at an existing file and one at a new name. The exact listing afterwards then
  // shows that neither new.3mf nor a temporary file remains.
  EXPECT_THROW(WatermarkFile(dir / "in.3mf", dir / "target.3mf", config), InputError);
  EXPECT_THROW(WatermarkFile(dir / "in.3mf", dir / "new.3mf", config), InputError);
  EXPECT_EQ(ReadFile(dir / "target.3mf"), Bytes("previous contents"));
  EXPECT_EQ(DirectoryListing(dir), (std::set<std::string>{"in.3mf", "target.3mf"}));
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Hostile, MarkRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The text a package declares may be up to InflatedTextBudget of its size:
// a package of whose size the text is just within marks, one byte smaller is
// refused at once.
TEST(MarkPackage, TakesTextUpToTheBudgetOfThePackagesSize) {
  std::string model = watermark_test::HandModelXml(watermark_test::VariedTriangles(400), {});
  // Adds 8 MiB of white space where XML permits it, so the text grows a great deal while the
  // triangles stay the same and the package hardly gets larger.
  model.insert(model.find("</triangles>"), std::string(size_t{8} << 20, ' '));
  const auto package = [&](size_t padding) {
    HandZip zip;
    zip.Deflated("3D/3dmodel.model", model);
    zip.Stored("Metadata/padding.bin", std::string(padding, 'p'));
    return zip.Build();
  };
  // The division rounds up: 8,388,608 bytes of text would need 131,072 bytes of package at 64 to
  // 1, and one byte of text more would need 131,073.
  const uint64_t smallest = (model.size() + detail::kTextBytesPerPackageByte - 1) / detail::kTextBytesPerPackageByte;
  // Each padding byte is stored and adds exactly one byte to the archive, so the difference brings
  // the package to `smallest`. The unpadded package has to be smaller than that, or the unsigned
  // subtraction would wrap. The two assertions confirm that the limit lies exactly between the two
  // sizes.
  const size_t padding = static_cast<size_t>(smallest - package(0).size());
  ASSERT_GE(detail::InflatedTextBudget(package(padding).size()), model.size());
  ASSERT_LT(detail::InflatedTextBudget(package(padding - 1).size()), model.size());
  const WatermarkConfig config = Config("budget", WatermarkAnchor::Index);
  EXPECT_EQ(DetectWatermark(WatermarkPackage(package(padding), config), config.key).payload, Bytes("budget"));
  try {
    WatermarkPackage(package(padding - 1), config);
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("declare " + std::to_string(model.size()) + " bytes of text"),
              std::string::npos) << e.what();
  }
}

// Tags detection does not read as triangles are neither numbered nor
// changed: an element of another namespace, prefixed index attributes, a
// triangle missing an index or longer than detection reads.
TEST(MarkPackage, LeavesTagsDetectionDoesNotReadAsTheyAre) {
  // In order: a triangle of another namespace, index attributes with a prefix, a missing v3, and a
  // tag stretched by 1100 spaces.
  const std::vector<std::string> unread = {
      "<x:triangle v1=\"1\" v2=\"2\" v3=\"3\"/>",
      "<triangle m:v1=\"1\" m:v2=\"2\" m:v3=\"3\"/>",
      "<triangle v1=\"1\" v2=\"2\"/>",
      "<triangle v1=\"1\" v2=\"2\" v3=\"3\"" + std::string(1100, ' ') + "/>",
  };
  std::string model = watermark_test::HandModelXml(watermark_test::VariedTriangles(600), {});
  // Replaces just the seven characters "<model ", so the attributes the root already has follow
  // the two new bindings. Without those bindings the prefixes x and m in the inserted tags would
  // be undeclared.
  model.replace(model.find("<model "), 7,
                "<model xmlns:x=\"http://example.com/x\" xmlns:m=\"" + kCore + "\" ");
  // Each tag goes in front of a triangle near the middle of the text, so triangles follow it. If
  // the marker counted a tag that detection skips, the numbers of all later triangles would be off
  // by one and the Index anchor would no longer agree.
  for (const std::string& tag : unread) model.insert(model.find("<triangle v1=", model.size() / 2), tag + "\n");
  const WatermarkConfig config = Config("unread", WatermarkAnchor::Index);
  const std::vector<uint8_t> marked = WatermarkPackage(OneModel(model), config);
  const std::string text = EntryText(marked, "3D/3dmodel.model");
  for (const std::string& tag : unread) EXPECT_NE(text.find(tag), std::string::npos) << tag;
  // Exactly the 600 original triangles are read; the four inserted tags add nothing to the count.
  EXPECT_EQ(detail::ReadTriangles(marked).index_rotations.size(), 600u);
  EXPECT_EQ(DetectWatermark(marked, config.key).payload, Bytes("unread"));
}

class MarkFile : public ovelund_3mf::testing::ScratchDirectoryTest {
 protected:
  // Writes the bytes and closes the file at the end of the statement, so the next call can read
  // it. An existing file is replaced.
  static void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
};

TEST_F(MarkFile, WritesTheMarkedPackageInPlace) {
  const std::vector<uint8_t> source = WriteToBuffer(GridDocument(false, false));
  WriteBytes(dir_ / "in.3mf", source);
  const WatermarkConfig config = Config("file", WatermarkAnchor::Geometry);
  // The folder "sub" does not exist yet, so this also checks that missing parent folders are made.
  WatermarkFile(dir_ / "in.3mf", dir_ / "sub" / "out.3mf", config);
  EXPECT_EQ(ReadFile(dir_ / "sub" / "out.3mf"), WatermarkPackage(source, config));
  // In and out may be one file.
  WatermarkFile(dir_ / "in.3mf", dir_ / "in.3mf", config);
  // `source` still holds the bytes from before the file was overwritten, so the result is compared
  // with a marking of the original and not of the marked file.
  EXPECT_EQ(ReadFile(dir_ / "in.3mf"), WatermarkPackage(source, config));
}

TEST_F(MarkFile, FailureLeavesNoFileAndTheTargetUntouched) {
  WriteBytes(dir_ / "bad.3mf", OneModel("<model><resources>"));
  // This one is well-formed XML that merely has no triangles, while the file above breaks off with
  // elements still open. The third has no entries at all.
  WriteBytes(dir_ / "no_triangles.3mf", OneModel("<model><resources/></model>"));
  WriteBytes(dir_ / "empty.3mf", HandZip().Build());
  WriteBytes(dir_ / "target.3mf", Bytes("previous contents"));
  const WatermarkConfig config = Config("file", WatermarkAnchor::Index);
  for (const char* bad : {"bad.3mf", "no_triangles.3mf", "empty.3mf"}) {
    EXPECT_THROW(WatermarkFile(dir_ / bad, dir_ / "target.3mf", config), InputError) << bad;
    EXPECT_THROW(WatermarkFile(dir_ / bad, dir_ / "new.3mf", config), InputError) << bad;
  }
  // A file that cannot be opened gives IOError, not InputError, so callers can tell a missing file
  // from a package that is refused.
  EXPECT_THROW(WatermarkFile(dir_ / "missing.3mf", dir_ / "new.3mf", config), IOError);
  EXPECT_EQ(ReadFile(dir_ / "target.3mf"), Bytes("previous contents"));
  EXPECT_EQ(DirectoryListing(dir_),
            (std::set<std::string>{"bad.3mf", "no_triangles.3mf", "empty.3mf", "target.3mf"}));
}

// The input is mapped: what is not a regular file is refused at once, with
// its reason, and nothing is written; the fit is returned.
TEST_F(MarkFile, TakesOnlyRegularFilesAndTellsTheFit) {
  const WatermarkConfig config = Config("file", WatermarkAnchor::Index);
  std::filesystem::create_directory(dir_ / "folder");
  // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
  // so here, so a check that came only after such an open would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Returns the error's text, or a fixed text when nothing was thrown, so a missing error shows up
  // as a failed search. Exceptions of other types pass through and fail the test.
  const auto message_of = [&](const std::filesystem::path& in) {
    try {
      WatermarkFile(in, dir_ / "out.3mf", config);
    } catch (const IOError& e) {
      return std::string(e.what());
    }
    return std::string("no IOError");
  };
  EXPECT_NE(message_of(dir_ / "folder").find("is a directory"), std::string::npos);
  EXPECT_NE(message_of(dir_ / "fifo").find("is not a regular file"), std::string::npos);
  EXPECT_NE(message_of(dir_ / "missing.3mf").find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.3mf"));

  WriteBytes(dir_ / "in.3mf", WriteToBuffer(GridDocument(false, false)));
  // Writes to the same output name the refused calls were given, this time from a regular file.
  // The fit tells the caller that the payload was embedded and how many bytes it has.
  const WatermarkFit fit = WatermarkFile(dir_ / "in.3mf", dir_ / "out.3mf", config);
  EXPECT_TRUE(fit.embedded);
  EXPECT_EQ(fit.payload_bytes, config.payload.size());
  EXPECT_EQ(DetectWatermark(ReadFile(dir_ / "out.3mf"), config.key).payload, config.payload);
}

// Progress runs forward to the package's size; an exception from it stops
// marking, leaving the target and no temporary file or new directory.
TEST_F(MarkFile, ReportsProgressAndStopsWhenItThrows) {
  const std::vector<uint8_t> source = WriteToBuffer(GridDocument(false, false));
  WriteBytes(dir_ / "in.3mf", source);
  WriteBytes(dir_ / "target.3mf", Bytes("previous contents"));
  const WatermarkConfig config = Config("file", WatermarkAnchor::Geometry);
  std::vector<uint64_t> seen;
  WatermarkFile(dir_ / "in.3mf", dir_ / "out.3mf", config, [&](uint64_t done, uint64_t total) {
    // The total is the size of the input package, not of the one being written, which can differ.
    EXPECT_EQ(total, source.size());
    seen.push_back(done);
  });
  ASSERT_FALSE(seen.empty());
  // is_sorted accepts equal neighbours, so the same position may be reported twice, but it may not
  // go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), source.size());
  EXPECT_EQ(ReadFile(dir_ / "out.3mf"), WatermarkPackage(source, config));

  // The second target lies in two folders that do not exist. Had marking left them behind after
  // the exception, "new" would appear in the listing at the end.
  for (const char* target : {"target.3mf", "new/sub/out.3mf"}) {
    EXPECT_THROW(WatermarkFile(dir_ / "in.3mf", dir_ / target, config,
                               [](uint64_t, uint64_t) { throw std::runtime_error("stop"); }),
                 std::runtime_error)
        << target;
  }
  EXPECT_EQ(ReadFile(dir_ / "target.3mf"), Bytes("previous contents"));
  EXPECT_EQ(DirectoryListing(dir_), (std::set<std::string>{"in.3mf", "out.3mf", "target.3mf"}));
}

// An anchor outside the enum is refused as the write functions refuse it,
// not taken for the index anchor.
TEST_F(MarkFile, AnAnchorOutsideTheEnumIsRefused) {
  const std::vector<uint8_t> source = WriteToBuffer(GridDocument(false, false));
  WriteBytes(dir_ / "in.3mf", source);
  WatermarkConfig config = Config("file", WatermarkAnchor::Index);
  // The cast makes a value that names neither anchor. It is set after Config has filled in the
  // rest, so the anchor is the only thing wrong with the settings.
  config.anchor = static_cast<WatermarkAnchor>(7);
  // Compared as a whole, so the text has no "Cannot watermark package: " in front of it as the
  // refusals of packages do.
  const std::string expected = "watermark anchor must be Index or Geometry, got 7";
  const auto message_of = [](const auto& call) {
    try {
      call();
    } catch (const InputError& e) {
      return std::string(e.what());
    }
    return std::string("no InputError");
  };
  EXPECT_EQ(message_of([&] { WatermarkPackage(source, config); }), expected);
  EXPECT_EQ(message_of([&] { WatermarkFile(dir_ / "in.3mf", dir_ / "out.3mf", config); }), expected);
  // The refusal of the file call comes without out.3mf or a temporary file being left in the
  // folder.
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"in.3mf"});
}

}  // namespace
