// Tests of the OPC package assembly: part lists, relationships, content types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serialize/opc.hpp"
#include "serialize_fixtures.hpp"

namespace {

using namespace ovelund_3mf;
using namespace serialize_test;
using detail::BuildOpcParts;
using Paths = std::vector<std::string>;

// The expected XML is spelled out here byte for byte, so a changed URI, indent or line break in
// the output fails these tests. The strings are initialized at run time in the order they are
// defined, so a constant that others are built from, such as this one or kModelType, has to stay
// above them.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kModelType = "application/vnd.ms-package.3dmanufacturing-3dmodel+xml";
const std::string kRelsType = "application/vnd.openxmlformats-package.relationships+xml";
const std::string kModelRel = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
const std::string kThumbRel =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
// Holds the text up to and including the opening tag's line break; each test appends its
// relationship lines and the closing tag itself.
const std::string kRelsStart = kDeclaration +
                               "<Relationships xmlns=\"http://schemas.openxmlformats.org/"
                               "package/2006/relationships\">\n";
const std::string kTypesStart =
    kDeclaration +
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
// Entries are expected in order of extension, so "model" comes before "rels". Tests that add an
// extension splice its line in before "rels" or append it, depending on where it sorts.
const std::string kDefaults =
    "  <Default Extension=\"model\" ContentType=\"" + kModelType + "\"/>\n" +
    "  <Default Extension=\"rels\" ContentType=\"" + kRelsType + "\"/>\n";
const std::string kRootOverride =
    "  <Override PartName=\"/3D/3dmodel.model\" ContentType=\"" + kModelType + "\"/>\n";
const std::string kRootRel =
    "  <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" Type=\"" + kModelRel + "\"/>\n";

// Builds the whole package anew on each call, so a test that already holds the parts pays for a
// second build. An input error in the document surfaces here as well.
std::string ContentTypesOf(const Document& doc) {
  return PartTextAt(BuildOpcParts(doc), "[Content_Types].xml");
}

// The Default and Override lines of "[Content_Types].xml".
std::string ContentTypeEntriesOf(const Document& doc) {
  const std::string text = ContentTypesOf(doc);
  // The search starts just past the XML declaration, whose own line break is thereby skipped. The
  // next line break ends the opening Types tag, and one past it is the first entry.
  const size_t begin = text.find('\n', kDeclaration.size()) + 1;
  return text.substr(begin, text.rfind("</Types>") - begin);
}

// The part list holds no 3D/3dmodel.model here, yet the relationship and the Override naming it
// are still written. Production documents, tested further down, do get that part in the list.
TEST(OpcParts, MinimalDocument) {
  const auto parts = BuildOpcParts(MinimalDocument());
  ASSERT_EQ(PartPaths(parts), (Paths{"_rels/.rels", "[Content_Types].xml"}));
  EXPECT_EQ(parts[0].content_type, kRelsType);
  EXPECT_EQ(PartText(parts[0]), kRelsStart + kRootRel + "</Relationships>\n");
  EXPECT_EQ(parts[1].content_type, "application/xml");
  EXPECT_EQ(PartText(parts[1]), kTypesStart + kDefaults + kRootOverride + "</Types>\n");
}

// Each document lacks just one of the two lists, so either one being empty must be enough to raise
// the shared message.
TEST(OpcParts, DocumentWithoutObjectsOrBuildItemsIsRejected) {
  Document no_objects = MinimalDocument();
  no_objects.objects.clear();
  Document no_items = MinimalDocument();
  no_items.build_items.clear();
  for (const Document* doc : {&no_objects, &no_items}) {
    EXPECT_EQ(InputErrorOf([&] { BuildOpcParts(*doc); }), "3MF document has no mesh/build items");
  }
}

// The path depends on the content type, but the Override repeats the type as given: the GIF case
// is stored under a .png name and still declared as image/gif. The thumbnail part comes first in
// the list, ahead of the relationships.
TEST(OpcParts, Thumbnail) {
  const struct {
    std::string content_type;
    std::string path;
  } cases[] = {
      {"image/jpeg", "Metadata/thumbnail.jpeg"},
      {"image/png", "Metadata/thumbnail.png"},
      {"image/gif", "Metadata/thumbnail.png"},  // anything but JPEG is named .png
  };
  for (const auto& c : cases) {
    Document doc = MinimalDocument();
    doc.thumbnail = Thumbnail{{0xFF, 0xD8, 0x00}, c.content_type};
    const auto parts = BuildOpcParts(doc);
    ASSERT_EQ(PartPaths(parts), (Paths{c.path, "_rels/.rels", "[Content_Types].xml"}));
    EXPECT_EQ(parts[0].content_type, c.content_type);
    EXPECT_EQ(parts[0].data, (std::vector<uint8_t>{0xFF, 0xD8, 0x00}));
    // "rel-thumb" sorts before "rel0": a hyphen sorts before a digit.
    EXPECT_EQ(PartText(parts[1]), kRelsStart + "  <Relationship Target=\"/" + c.path +
                                      "\" Id=\"rel-thumb\" Type=\"" + kThumbRel + "\"/>\n" +
                                      kRootRel + "</Relationships>\n");
    EXPECT_EQ(ContentTypeEntriesOf(doc), kDefaults + kRootOverride + "  <Override PartName=\"/" +
                                             c.path + "\" ContentType=\"" + c.content_type +
                                             "\"/>\n");
  }
}

// A thumbnail with no bytes is dropped without an error and leaves no part behind. One with bytes
// but no content type is an error, unlike a custom part, which may leave its type empty.
TEST(OpcParts, ThumbnailWithoutDataOrContentType) {
  Document no_data = MinimalDocument();
  no_data.thumbnail = Thumbnail{{}, "image/png"};
  EXPECT_EQ(PartPaths(BuildOpcParts(no_data)), (Paths{"_rels/.rels", "[Content_Types].xml"}));

  Document no_type = MinimalDocument();
  no_type.thumbnail = Thumbnail{{1}, ""};
  EXPECT_EQ(InputErrorOf([&] { BuildOpcParts(no_type); }), "override content type is empty");
}

TEST(OpcParts, CustomContentTypes) {
  // "xml" sorts after "rels", so this line can simply follow kDefaults in the expected results.
  const std::string text_xml = "  <Default Extension=\"xml\" ContentType=\"text/xml\"/>\n";
  // Extensions are compared after leading dots are stripped and letters lowered: ".PNG" is written
  // as "png", and "..Xml" as "xml". Repeating an extension with the same type yields one line,
  // while a different type is a conflict, also against the built-in "model" and "rels". The
  // message names the normalized form, so ".RELS" is reported as "rels".
  const struct {
    std::vector<CustomContentType> types;
    std::string result;  // the Default lines, or the error message
  } cases[] = {
      {{{".PNG", "image/png"}},
       kDefaults.substr(0, kDefaults.find("  <Default Extension=\"rels\"")) +
           "  <Default Extension=\"png\" ContentType=\"image/png\"/>\n" +
           "  <Default Extension=\"rels\" ContentType=\"" + kRelsType + "\"/>\n"},
      {{{"..Xml", "text/xml"}}, kDefaults + text_xml},
      {{{"xml", "text/xml"}, {"xml", "text/xml"}}, kDefaults + text_xml},
      {{{"model", kModelType}}, kDefaults},
      {{{"xml", "a&b"}}, kDefaults + "  <Default Extension=\"xml\" ContentType=\"a&amp;b\"/>\n"},
      {{{"", "text/plain"}}, "Content type extension is empty"},
      {{{".", "text/plain"}}, "Content type extension is empty"},
      {{{"..", "text/plain"}}, "Content type extension is empty"},
      {{{"txt", ""}}, "default content type is empty"},
      {{{"model", "text/xml"}}, "Conflicting OPC default for model"},
      {{{".RELS", "text/plain"}}, "Conflicting OPC default for rels"},
      {{{"xml", "text/xml"}, {".XML", "application/xml"}}, "Conflicting OPC default for xml"},
  };
  for (const auto& c : cases) {
    Document doc = MinimalDocument();
    doc.custom_content_types = c.types;
    const std::string error = InputErrorOf([&] { BuildOpcParts(doc); });
    // InputErrorOf returns this marker when nothing was thrown. A case that throws unexpectedly
    // has its message compared with Default lines and fails; one that should throw but does not
    // reaches the comparison below, where its entries differ from the message.
    if (error != "<no InputError>") {
      EXPECT_EQ(error, c.result);
      continue;
    }
    const std::string entries = ContentTypeEntriesOf(doc);
    // Cuts the entries at the first Override, which exists in each of these documents because of
    // the root model. This relies on Defaults being written before Overrides.
    EXPECT_EQ(entries.substr(0, entries.find("  <Override")), c.result) << c.types[0].extension;
  }
}

// Backslashes become slashes and leading slashes are dropped, so "\docs\a.txt" and "//docs/a.txt"
// both end up as "docs/a.txt".
TEST(OpcParts, CustomParts) {
  Document doc = MinimalDocument();
  doc.thumbnail = Thumbnail{{9}, "image/png"};
  doc.custom_parts = {
      {"\\docs\\a.txt", "text/plain", {1, 2}},
      {"notes.bin", "", {3}},                     // no content type: no Override
      {"3D/3dmodel.model", "text/plain", {4}},    // the model's Override stays
      {"//docs/a.txt", "text/other", {5}},        // same path again: both kept, first type counts
      {"Metadata/thumbnail.png", "image/x", {}},  // the thumbnail's Override stays
  };
  const auto parts = BuildOpcParts(doc);
  // The thumbnail comes first, then the custom parts in the order given, duplicates included, and
  // last the relationships and content types.
  ASSERT_EQ(PartPaths(parts),
            (Paths{"Metadata/thumbnail.png", "docs/a.txt", "notes.bin", "3D/3dmodel.model",
                   "docs/a.txt", "Metadata/thumbnail.png", "_rels/.rels",
                   "[Content_Types].xml"}));
  EXPECT_EQ(parts[1].content_type, "text/plain");
  EXPECT_EQ(parts[1].data, (std::vector<uint8_t>{1, 2}));
  // The second docs/a.txt keeps its own type in the part list, although the package's single
  // Override for that path says text/plain.
  EXPECT_EQ(parts[4].content_type, "text/other");
  // Overrides are sorted by part name in byte order, where digits precede capitals and capitals
  // precede small letters: "/3D", "/Metadata", "/docs".
  EXPECT_EQ(ContentTypeEntriesOf(doc),
            kDefaults + kRootOverride +
                "  <Override PartName=\"/Metadata/thumbnail.png\" ContentType=\"image/png\"/>\n"
                "  <Override PartName=\"/docs/a.txt\" ContentType=\"text/plain\"/>\n");
}

// Both "/" and an empty source mean the package itself and go to _rels/.rels. For other sources,
// "_rels" is inserted before the last segment and ".rels" appended, so "\x\y\z.bin" gives
// x/y/_rels/z.bin.rels.
TEST(OpcParts, CustomRelationshipsGoToTheirSourcesRelsPart) {
  Document doc = MinimalDocument();
  doc.custom_relationships = {
      {"a.xml", "r2", "urn:t", "/x"},
      {"/3D/3dmodel.model", "r1", "urn:t", "/3D/tex.png"},
      {"/", "b", "urn:t&u", "/y<z"},
      {"", "a", "urn:t", "../up"},  // targets are written as given
      {"\\x\\y\\z.bin", "r", "urn:t", "/z"},
      {"a.xml", "r1", "urn:t", "/w"},
  };
  const auto parts = BuildOpcParts(doc);
  // The order follows the source path, not the path of the rels part: the package's empty source
  // comes first, then "3D/3dmodel.model", "a.xml" and "x/y/z.bin". Sorted by their own paths,
  // "3D/_rels/..." would precede "_rels/.rels".
  ASSERT_EQ(PartPaths(parts), (Paths{"_rels/.rels", "3D/_rels/3dmodel.model.rels",
                                     "_rels/a.xml.rels", "x/y/_rels/z.bin.rels",
                                     "[Content_Types].xml"}));
  // Within a part, relationships are sorted by Id, so "a" and "b" come before the built-in "rel0"
  // although "b" was added first. Type and Target are XML-escaped.
  EXPECT_EQ(PartText(parts[0]),
            kRelsStart + "  <Relationship Target=\"../up\" Id=\"a\" Type=\"urn:t\"/>\n" +
                "  <Relationship Target=\"/y&lt;z\" Id=\"b\" Type=\"urn:t&amp;u\"/>\n" + kRootRel +
                "</Relationships>\n");
  EXPECT_EQ(PartText(parts[2]),
            kRelsStart + "  <Relationship Target=\"/w\" Id=\"r1\" Type=\"urn:t\"/>\n" +
                "  <Relationship Target=\"/x\" Id=\"r2\" Type=\"urn:t\"/>\n" +
                "</Relationships>\n");
  // Indexes 1 to 3 are the rels parts of the individual sources; index 4 is the content types
  // part, which has another type.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(parts[i].content_type, kRelsType);
}

// The segment messages quote the path as the caller gave it, with its backslashes and leading
// slashes, not the normalized form. A lone backslash as a source is an error, whereas "/" is
// accepted as the package root in the test above.
TEST(OpcParts, BadPartPaths) {
  const struct {
    std::string part_path;       // a custom part at this path, unless empty
    std::string source;          // or a custom relationship from this source
    const char* message;
  } cases[] = {
      {"", "", "OPC part path is empty"},
      {"/\\//", "", "OPC part path is empty after normalization"},
      {"", "\\", "OPC part path is empty after normalization"},
      {"a/./b", "", "OPC part path has a '.' or '..' segment: a/./b"},
      {"../x", "", "OPC part path has a '.' or '..' segment: ../x"},
      {"\\a\\..\\b", "", "OPC part path has a '.' or '..' segment: \\a\\..\\b"},
      {"/./a", "", "OPC part path has a '.' or '..' segment: /./a"},
      {"a/.", "", "OPC part path has a '.' or '..' segment: a/."},
      {"a/..", "", "OPC part path has a '.' or '..' segment: a/.."},
      {"", "/3D/../x", "OPC part path has a '.' or '..' segment: /3D/../x"},
      {"", ".", "OPC part path has a '.' or '..' segment: ."},
  };
  for (const auto& c : cases) {
    Document doc = MinimalDocument();
    // An empty source selects the custom part branch, which is how the first case, with both
    // fields empty, tests an empty part path. An empty relationship source cannot be expressed in
    // this table; it is valid anyway.
    if (!c.source.empty()) {
      doc.custom_relationships.push_back({c.source, "r", "urn:t", "/t"});
    } else {
      doc.custom_parts.push_back({c.part_path, "text/plain", {}});
    }
    EXPECT_EQ(InputErrorOf([&] { BuildOpcParts(doc); }), c.message)
        << c.part_path << " " << c.source;
  }
}

// Just the segments "." and ".." are refused: "..." passes, and so do names that merely contain or
// begin with dots. The double slash inside "a//b" is kept, since normalization strips slashes at
// the start.
TEST(OpcParts, DotsInsideSegmentNamesAreAllowed) {
  Document doc = MinimalDocument();
  for (const char* path : {"a..b/c", ".hidden/x", "a/.../b", "a//b"}) {
    doc.custom_parts.push_back({path, "", {}});
  }
  doc.custom_relationships.push_back({".config/x.y", "r", "urn:t", "/t"});
  EXPECT_EQ(PartPaths(BuildOpcParts(doc)),
            (Paths{"a..b/c", ".hidden/x", "a/.../b", "a//b", "_rels/.rels",
                   ".config/_rels/x.y.rels", "[Content_Types].xml"}));
}

// Production documents: mesh objects with the given ids, one build item.
Document ProductionDocument(std::vector<uint32_t> ids) {
  Document doc;
  for (const uint32_t id : ids) AddMeshObject(doc, id, std::to_string(id), OneTriangle());
  // The one build item refers to the first id, so the list must not be empty.
  doc.build_items.push_back({ids[0], {}, {}, {}});
  doc.production.enabled = true;
  doc.custom_namespaces.push_back(
      {"p", "http://schemas.microsoft.com/3dmanufacturing/production/2015/06"});
  return doc;
}

// Covers what the root model writes and what it leaves out. The mesh objects become components of
// one assembly object, whose id 4 is one above the largest object id, and the build section holds
// a single item for that assembly in place of the document's two items.
TEST(OpcParts, ProductionRootModelText) {
  Document doc = ProductionDocument({1, 3});
  doc.unit = Unit::Centimeter;
  doc.language = "en-\"GB\"";
  doc.metadata = {{"Title", "T", ""}, {"", "skipped", ""}};
  // Replaces the list set up by ProductionDocument. The output still binds "p" to the production
  // namespace rather than to "urn:own-p", and the entry without a prefix is left out, like the
  // metadata entry without a name.
  doc.custom_namespaces = {{"p", "urn:own-p"}, {"", "urn:skipped"}, {"q", "urn:q"}};
  doc.objects[0].component_transform = Transform::Translation(1, 2, 3);
  // The component's p:UUID in the expected text differs from this value, so the object's UUID is
  // not copied over. The second component, whose object gets no UUID here, has no such attribute.
  doc.objects[0].uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // This offset is small enough to count as identity, so the expected component has no transform
  // attribute, unlike the first object's.
  doc.objects[1].component_transform = Transform::Translation(1e-7f, 0, 0);
  doc.production.assembly_build_transform = Transform::Translation(0, 0, 10);
  doc.build_items.push_back({3, Transform::Translation(5, 5, 5), "not written", "u-item"});

  const auto parts = BuildOpcParts(doc);
  // The object files are absent from this list, though the components, the relationships and the
  // content types refer to them. They are numbered by position, not by object id: object 3 lives
  // in object_2.model.
  ASSERT_EQ(PartPaths(parts), (Paths{"3D/3dmodel.model", "_rels/.rels",
                                     "3D/_rels/3dmodel.model.rels", "[Content_Types].xml"}));
  EXPECT_EQ(parts[0].content_type, kModelType);
  EXPECT_EQ(
      PartText(parts[0]),
      kDeclaration +
          "<model unit=\"centimeter\" xml:lang=\"en-&quot;GB&quot;\" "
          "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
          "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" "
          "xmlns:q=\"urn:q\" requiredextensions=\"p\">\n"
          "  <metadata name=\"Title\">T</metadata>\n"
          "  <resources>\n"
          "    <object id=\"4\" type=\"model\">\n"
          "      <components>\n"
          "        <component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\" "
          "transform=\"1 0 0 0 1 0 0 0 1 1 2 3\" "
          "p:UUID=\"ae7d92d2-616e-8123-9b11-b124d571241f\"/>\n"
          "        <component p:path=\"/3D/Objects/object_2.model\" objectid=\"3\"/>\n"
          "      </components>\n"
          "    </object>\n"
          "  </resources>\n"
          "  <build>\n"
          "    <item objectid=\"4\" transform=\"1 0 0 0 1 0 0 0 1 0 0 10\" printable=\"1\"/>\n"
          "  </build>\n"
          "</model>\n");
  EXPECT_EQ(PartText(parts[2]),
            kRelsStart +
                "  <Relationship Target=\"/3D/Objects/object_1.model\" Id=\"rel-obj-1\" Type=\"" +
                kModelRel + "\"/>\n" +
                "  <Relationship Target=\"/3D/Objects/object_2.model\" Id=\"rel-obj-2\" Type=\"" +
                kModelRel + "\"/>\n" + "</Relationships>\n");
}

// The largest id stands in the middle, so neither the last id plus one (3) nor the count plus one
// (4) would give the expected 8. With no assembly transform set, the item has no transform
// attribute.
TEST(OpcParts, ProductionAssemblyIdFollowsTheLargestObjectId) {
  const std::string text = PartTextAt(BuildOpcParts(ProductionDocument({1, 7, 2})),
                                      "3D/3dmodel.model");
  EXPECT_EQ(LinesWith(text, "<object "), (Paths{"    <object id=\"8\" type=\"model\">"}));
  EXPECT_EQ(LinesWith(text, "<item "), (Paths{"    <item objectid=\"8\" printable=\"1\"/>"}));
}

// Twelve parts are enough for text order and numeric order to differ, which happens from the tenth
// on.
TEST(OpcParts, ProductionWithTwelveObjectParts) {
  std::vector<uint32_t> ids;
  for (uint32_t id = 1; id <= 12; ++id) ids.push_back(id);
  Document doc = ProductionDocument(ids);
  doc.custom_parts.push_back({"docs/readme.txt", "text/plain", {}});
  const auto parts = BuildOpcParts(doc);
  ASSERT_EQ(PartPaths(parts), (Paths{"docs/readme.txt", "3D/3dmodel.model", "_rels/.rels",
                                     "3D/_rels/3dmodel.model.rels", "[Content_Types].xml"}));

  std::vector<std::string> rel_ids;
  for (const std::string& line : LinesWith(PartText(parts[3]), "<Relationship ")) {
    // Skips the four characters of the attribute's start, so the substring runs from the first
    // character of the id to its closing quote.
    const size_t at = line.find("Id=\"") + 4;
    rel_ids.push_back(line.substr(at, line.find('"', at) - at));
  }
  EXPECT_EQ(rel_ids, (Paths{"rel-obj-1", "rel-obj-10", "rel-obj-11", "rel-obj-12", "rel-obj-2",
                            "rel-obj-3", "rel-obj-4", "rel-obj-5", "rel-obj-6", "rel-obj-7",
                            "rel-obj-8", "rel-obj-9"}));

  std::string overrides;
  // Part names sort as text too: "object_1.model" precedes "object_10.model" because a dot sorts
  // before a digit, and "object_2.model" follows "object_12.model".
  for (const char* k : {"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    overrides += std::string("  <Override PartName=\"/3D/Objects/object_") + k +
                 ".model\" ContentType=\"" + kModelType + "\"/>\n";
  }
  EXPECT_EQ(ContentTypeEntriesOf(doc),
            kDefaults + kRootOverride + overrides +
                "  <Override PartName=\"/docs/readme.txt\" ContentType=\"text/plain\"/>\n");
}

// With merging on, all components point to object_1.model and are told apart by their objectid,
// which stays the original one. The shared file gets one relationship and one Override, not one
// per object.
TEST(OpcParts, ProductionWithMergedObjects) {
  Document doc = ProductionDocument({1, 2, 3});
  doc.production.merge_objects = true;
  const auto parts = BuildOpcParts(doc);
  const std::string root = PartTextAt(parts, "3D/3dmodel.model");
  EXPECT_EQ(LinesWith(root, "<component "),
            (Paths{
                "        <component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\"/>",
                "        <component p:path=\"/3D/Objects/object_1.model\" objectid=\"2\"/>",
                "        <component p:path=\"/3D/Objects/object_1.model\" objectid=\"3\"/>"}));
  EXPECT_EQ(LinesWith(PartTextAt(parts, "3D/_rels/3dmodel.model.rels"), "<Relationship "),
            (Paths{"  <Relationship Target=\"/3D/Objects/object_1.model\" Id=\"rel-obj-1\" "
                   "Type=\"" + kModelRel + "\"/>"}));
  EXPECT_EQ(ContentTypeEntriesOf(doc),
            kDefaults + kRootOverride + "  <Override PartName=\"/3D/Objects/object_1.model\" "
                                        "ContentType=\"" + kModelType + "\"/>\n");
}

}  // namespace
