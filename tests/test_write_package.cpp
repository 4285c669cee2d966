// Tests of the write driver: the whole entries first, then the model parts,
// and the production split into object parts (component objects, the
// watermark's numbering across parts, material groups).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write.hpp"
#include "readers/sample_documents.hpp"
#include "serialize/opc.hpp"
#include "write_documents.hpp"
#include "zip_reader.hpp"

namespace ovelund_3mf {
namespace {

using samples::Cube;
using testing::Strip;
using testing::ThreeObjectDocument;
using zip_test::CentralDirectory;
using zip_test::EntryText;
using zip_test::Names;

TEST(WriteToBuffer, WholeEntriesComeFirstInPartOrderThenTheModel) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Cube", Cube()));
  b.SetThumbnail({0x89, 'P', 'N', 'G', 1, 2, 3}, "image/png");
  b.AddCustomPart({"Metadata/notes.txt", "text/plain", {'h', 'i'}});
  b.AddCustomPart({"Metadata/extra.bin", "", {1, 2, 3}});
  const Document doc = b.Build();

  std::vector<std::string> expected;
  for (const detail::OpcPart& part : detail::BuildOpcParts(doc)) expected.push_back(part.path_in_zip);
  expected.push_back("3D/3dmodel.model");

  const std::vector<uint8_t> zip = WriteToBuffer(doc);
  const std::vector<zip_test::CentralHeader> entries = CentralDirectory(zip);
  EXPECT_EQ(Names(entries), expected);
  // The central directory lists the entries in the order they lie in the archive.
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].local_header_offset, entries[i].local_header_offset)
        << entries[i].name;
  }
  EXPECT_EQ(EntryText(zip, "Metadata/notes.txt"), "hi");
}

// ---------------------------------------------------------------------------
// Model parts and the production split

TEST(ProductionSplit, ModelPartsFollowTheWholeEntries) {
  const struct {
    const char* label;
    bool production;
    bool merge;
    std::vector<std::string> model_parts;
  } cases[] = {
      {"no split", false, false, {"3D/3dmodel.model"}},
      {"one part per object",
       true,
       false,
       {"3D/Objects/object_1.model", "3D/Objects/object_2.model", "3D/Objects/object_3.model"}},
      {"merged", true, true, {"3D/Objects/object_1.model"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Document doc = ThreeObjectDocument(c.production, c.merge);
    const std::vector<std::string> names = Names(CentralDirectory(WriteToBuffer(doc)));
    const size_t whole = detail::BuildOpcParts(doc).size();
    ASSERT_EQ(names.size(), whole + c.model_parts.size());
    EXPECT_EQ(std::vector<std::string>(names.begin() + whole, names.end()), c.model_parts);
    const bool root_among_whole =
        std::find(names.begin(), names.begin() + whole, "3D/3dmodel.model") !=
        names.begin() + whole;
    EXPECT_EQ(root_among_whole, c.production);
  }
}

// Mesh objects A, B (a cube) and C; component objects P (A and B) and Q (P
// and C, a component of components), each built once and placed by the build.
Document ComponentDocument(bool production, bool merge) {
  DocumentBuilder b;
  const uint32_t a = b.AddMeshObject("A", Strip(60));
  const uint32_t c = b.AddMeshObject("B", Cube());
  const uint32_t p = b.AddComponentObject("P", {{a, {}}, {c, Transform::Translation(5, 0, 0)}});
  const uint32_t d = b.AddMeshObject("C", Strip(100));
  const uint32_t q = b.AddComponentObject("Q", {{p, {}}, {d, {}}});
  b.SetObjectUUID(p, "6f1c2d3e-4a5b-4c6d-8e7f-000000000003");
  for (uint32_t id : {a, q}) b.AddBuildItem(id);
  if (production) {
    b.EnableProduction();
    b.SetProductionMergeObjects(merge);
  }
  return b.Build();
}

// With one part per object, a component object's part named objects of other
// parts, which only the root model may do; component objects now live in the
// root model and name mesh objects through p:path.
TEST(ProductionSplit, ComponentObjectsLiveInTheRootModel) {
  const std::vector<uint8_t> zip = WriteToBuffer(ComponentDocument(true, false));
  std::vector<std::string> object_parts;
  for (const std::string& name : Names(CentralDirectory(zip))) {
    if (name.rfind("3D/Objects/", 0) == 0) object_parts.push_back(name);
  }
  // Mesh objects keep the part of their position in the document.
  EXPECT_EQ(object_parts, (std::vector<std::string>{"3D/Objects/object_1.model",
                                                    "3D/Objects/object_2.model",
                                                    "3D/Objects/object_4.model"}));
  for (const std::string& part : object_parts) {
    EXPECT_EQ(EntryText(zip, part).find("<components>"), std::string::npos) << part;
  }
  const std::string rels = EntryText(zip, "3D/_rels/3dmodel.model.rels");
  EXPECT_EQ(rels.find("object_3"), std::string::npos);
  EXPECT_EQ(rels.find("object_5"), std::string::npos);
  EXPECT_NE(rels.find("/3D/Objects/object_4.model"), std::string::npos);

  const std::string root = EntryText(zip, "3D/3dmodel.model");
  const std::string expected_objects =
      "    <object id=\"3\" name=\"P\" type=\"model\" p:UUID=\"6f1c2d3e-4a5b-4c6d-8e7f-000000000003\">\n"
      "      <components>\n"
      "        <component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\"/>\n"
      "        <component p:path=\"/3D/Objects/object_2.model\" objectid=\"2\" "
      "transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>\n"
      "      </components>\n"
      "    </object>\n"
      "    <object id=\"5\" name=\"Q\" type=\"model\">\n"
      "      <components>\n"
      "        <component objectid=\"3\"/>\n"
      "        <component p:path=\"/3D/Objects/object_4.model\" objectid=\"4\"/>\n"
      "      </components>\n"
      "    </object>\n"
      "    <object id=\"6\" type=\"model\">\n";
  EXPECT_NE(root.find("  <resources>\n" + expected_objects), std::string::npos) << root;
  // The assembly names the root's own objects without a path.
  EXPECT_NE(root.find("        <component objectid=\"5\"/>\n"), std::string::npos) << root;
  EXPECT_NE(root.find("        <component objectid=\"3\" p:UUID=\""), std::string::npos) << root;
}

// The written triangle lines of every model part, in package order.
std::vector<std::string> TriangleLines(const std::vector<uint8_t>& zip) {
  static const std::regex triangle("<triangle [^>]*/>");
  std::vector<std::string> lines;
  for (const zip_test::CentralHeader& e : CentralDirectory(zip)) {
    if (e.name != "3D/3dmodel.model" && e.name.rfind("3D/Objects/", 0) != 0) continue;
    const std::string text = EntryText(zip, e);
    for (std::sregex_iterator it(text.begin(), text.end(), triangle), end; it != end; ++it) {
      lines.push_back(it->str());
    }
  }
  return lines;
}

TEST(ProductionSplit, WatermarkNumbersTrianglesAcrossPartsAsInOnePart) {
  WriteOptions options;
  options.compression = WriteOptions::Compression::Store;
  options.watermark.payload = {0xA5};
  options.watermark.key = {'k', 'e', 'y'};
  const std::vector<uint8_t> single = WriteToBuffer(ThreeObjectDocument(false, false), options);
  const std::vector<std::string> expected = TriangleLines(single);
  ASSERT_EQ(expected.size(), 120u + 12u + 200u);

  EXPECT_EQ(TriangleLines(WriteToBuffer(ThreeObjectDocument(true, false), options)), expected);
  EXPECT_EQ(TriangleLines(WriteToBuffer(ThreeObjectDocument(true, true), options)), expected);

  // Component objects hold no triangles and leave the numbering unchanged;
  // the payload reads back from each layout.
  const std::vector<std::string> with_components =
      TriangleLines(WriteToBuffer(ComponentDocument(false, false), options));
  for (const bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    const std::vector<uint8_t> zip = WriteToBuffer(ComponentDocument(true, merge), options);
    EXPECT_EQ(TriangleLines(zip), with_components);
    const WatermarkResult found = DetectWatermark(zip, options.watermark.key);
    EXPECT_TRUE(found.has_l1_payload);
    EXPECT_EQ(found.payload, options.watermark.payload);
  }
}

// Material groups declared and referenced in one model part's text.
struct PartMaterials {
  std::vector<uint32_t> declared;
  std::set<uint32_t> referenced;
};

PartMaterials MaterialsOf(const std::string& text) {
  static const std::regex declared("<(?:basematerials|m:colorgroup) id=\"([0-9]+)\"");
  static const std::regex referenced("<(?:object|triangle) [^>]*\\bpid=\"([0-9]+)\"");
  PartMaterials m;
  for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
    m.declared.push_back(static_cast<uint32_t>(std::stoul((*it)[1])));
  }
  for (std::sregex_iterator it(text.begin(), text.end(), referenced), end; it != end; ++it) {
    m.referenced.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
  }
  return m;
}

// Base material groups g1..g4 and colour groups g5, g6; object A names g2 at
// object level, B names g3 and g1 per triangle, C names colour group g5 per
// corner, D names none, and g4 and g6 are named by nobody.
Document MaterialDocument(bool merge) {
  DocumentBuilder b;
  const uint32_t g1 = b.AddBaseMaterialGroup({{"Red", {255, 0, 0, 255}}});
  const uint32_t g2 = b.AddBaseMaterialGroup({{"Green", {0, 255, 0, 255}}});
  const uint32_t g3 = b.AddBaseMaterialGroup({{"Blue", {0, 0, 255, 255}}, {"Grey", {128, 128, 128, 255}}});
  b.AddBaseMaterialGroup({{"Unused", {}}});
  const uint32_t g5 = b.AddColorGroup({{255, 0, 0, 255}, {0, 0, 255, 128}});
  b.AddColorGroup({{1, 2, 3, 4}});
  Mesh painted = Cube();
  Mesh coloured = Cube();
  for (uint32_t i = 0; i < painted.triangles.size(); ++i) {
    painted.triangle_properties.push_back({i < 6 ? g3 : g1, 0, 0, 0});
    coloured.triangle_properties.push_back({g5, i % 2, 1 - i % 2, 0});
  }
  const uint32_t a = b.AddMeshObject("A", Cube(), g2, 0);
  const uint32_t p = b.AddMeshObject("B", std::move(painted));
  const uint32_t c = b.AddMeshObject("C", std::move(coloured));
  const uint32_t d = b.AddMeshObject("D", Cube());
  for (uint32_t id : {a, p, c, d}) b.AddBuildItem(id);
  b.EnableProduction();
  b.SetProductionMergeObjects(merge);
  return b.Build();
}

TEST(ProductionSplit, EachObjectPartCarriesTheGroupsItsObjectNames) {
  const std::vector<uint8_t> zip = WriteToBuffer(MaterialDocument(false));
  const struct {
    const char* part;
    std::vector<uint32_t> declared;
  } cases[] = {
      {"3D/Objects/object_1.model", {2}},
      {"3D/Objects/object_2.model", {1, 3}},  // document order, not order of use
      {"3D/Objects/object_3.model", {5}},
      {"3D/Objects/object_4.model", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const PartMaterials m = MaterialsOf(EntryText(zip, c.part));
    EXPECT_EQ(m.declared, c.declared);
    for (uint32_t pid : m.referenced) {
      EXPECT_NE(std::find(m.declared.begin(), m.declared.end(), pid), m.declared.end())
          << "pid " << pid << " has no group in its part";
    }
  }
}

TEST(ProductionSplit, MergedPartCarriesEveryNamedGroup) {
  const std::vector<uint8_t> zip = WriteToBuffer(MaterialDocument(true));
  const std::string text = EntryText(zip, "3D/Objects/object_1.model");
  const PartMaterials m = MaterialsOf(text);
  EXPECT_EQ(m.declared, (std::vector<uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(m.referenced, (std::set<uint32_t>{1, 2, 3, 5}));
  // Groups come before the objects that name them.
  EXPECT_LT(text.find("<basematerials id=\"3\""), text.find("<object "));
  EXPECT_LT(text.find("<m:colorgroup id=\"5\""), text.find("<object "));
}

}  // namespace
}  // namespace ovelund_3mf
