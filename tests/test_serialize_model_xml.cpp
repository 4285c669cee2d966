// Tests of the model XML writer: part text, rotation, parallel lists, chunking.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ovelund_3mf/write_options.hpp"
#include "serialize/mesh_lists.hpp"
#include "serialize/model_xml.hpp"
#include "serialize_fixtures.hpp"

namespace {

using namespace ovelund_3mf;
using namespace serialize_test;
using detail::External;
using detail::Root;

// Renders small documents to model XML and compares the whole text, single lines or the start tag
// with literal expectations composed from the constants below. The table-driven tests take a fresh
// document or mesh for each row, apply that row's change and look at the one element it affects.
// Later tests size their meshes around detail::kParallelSerializeThreshold, so that serial and
// parallel list writing can be held against each other. The last two look at the pieces of text
// handed to the sink, including what arrives before an error.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kCore = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
const std::string kProduction = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
const std::string kMaterial = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
// The tag for millimetres, en-US and no extra namespace. It has no newline at the end, so it can
// be compared with the result of StartTagOf as it stands.
const std::string kStartTag =
    "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore + "\">";

// Two spaces per nesting level. The compact expectation is derived from this text by
// StripIndentation, so a change of layout is made here once.
const std::string kMinimalPretty = kDeclaration + kStartTag + "\n" +
                                   "  <resources>\n"
                                   "    <object id=\"1\" name=\"Cube\" type=\"model\">\n"
                                   "      <mesh>\n"
                                   "        <vertices>\n"
                                   "          <vertex x=\"0\" y=\"0\" z=\"0\"/>\n"
                                   "          <vertex x=\"1\" y=\"0\" z=\"0\"/>\n"
                                   "          <vertex x=\"0\" y=\"1\" z=\"0\"/>\n"
                                   "        </vertices>\n"
                                   "        <triangles>\n"
                                   "          <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n"
                                   "        </triangles>\n"
                                   "      </mesh>\n"
                                   "    </object>\n"
                                   "  </resources>\n"
                                   "  <build>\n"
                                   "    <item objectid=\"1\"/>\n"
                                   "  </build>\n"
                                   "</model>\n";

std::string StripIndentation(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // Skipping leaves line_start true, so a whole run of leading spaces goes, while spaces inside
    // a tag stay: "  <a b>" becomes "<a b>". Newlines are kept, as in the compact layout.
    if (line_start && c == ' ') continue;
    line_start = c == '\n';
    out.push_back(c);
  }
  return out;
}

// The second line: the model element's start tag.
std::string StartTagOf(const std::string& text) {
  const size_t begin = text.find('\n') + 1;
  // The count stops short of the newline. If there is no second newline, the count is huge and
  // substr returns the rest of the text.
  return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(ModelXml, MinimalDocumentInPrettyAndCompactLayout) {
  const Document doc = MinimalDocument();
  EXPECT_EQ(ModelText(doc), kMinimalPretty);
  ModelRender compact;
  compact.compact = true;
  EXPECT_EQ(ModelText(doc, Root, compact), StripIndentation(kMinimalPretty));
}

TEST(ModelXml, ExternalPartWithoutObjects) {
  Document doc;
  doc.metadata.push_back({"Title", "root only", ""});
  doc.production.external_model_metadata.push_back({"Part", "x", ""});
  // Neither this item nor the title may show up in the external part: its metadata comes from
  // external_model_metadata, its build element stays empty, and the item's UUID brings no p
  // namespace.
  doc.build_items.push_back(BuildItem{1, {}, {}, "item-uuid"});
  EXPECT_EQ(ModelText(doc, External), kDeclaration + kStartTag + "\n" +
                                          "  <metadata name=\"Part\">x</metadata>\n"
                                          "  <resources>\n"
                                          "  </resources>\n"
                                          "  <build/>\n"
                                          "</model>\n");
}

// Each row compares the complete start tag, so the order of the namespace declarations counts too:
// the core one, the custom ones in list order, then p, then m. A unit outside the enum is written
// as millimeter, and an empty language still gives an empty xml:lang attribute.
TEST(ModelXml, ModelStartTag) {
  // Shared by several rows, so that root and external parts are tested with the same change and
  // differ only in the part kind.
  const auto with_object_uuid = [](Document& d) { d.objects[0].uuid = "obj-uuid"; };
  const auto with_item_uuid = [](Document& d) { d.build_items[0].uuid = "item-uuid"; };
  const struct {
    const char* what;
    std::function<void(Document&)> setup;
    detail::ModelPartKind kind;
    std::string tag;
  } cases[] = {
      {"unit", [](Document& d) { d.unit = Unit::Inch; }, Root,
       "<model unit=\"inch\" xml:lang=\"en-US\" xmlns=\"" + kCore + "\">"},
      {"unknown unit", [](Document& d) { d.unit = static_cast<Unit>(9); }, Root, kStartTag},
      {"empty language", [](Document& d) { d.language.clear(); }, Root,
       "<model unit=\"millimeter\" xml:lang=\"\" xmlns=\"" + kCore + "\">"},
      {"escaped language", [](Document& d) { d.language = "a&b"; }, Root,
       "<model unit=\"millimeter\" xml:lang=\"a&amp;b\" xmlns=\"" + kCore + "\">"},
      {"custom namespaces in order, empty prefix skipped",
       [](Document& d) {
         // The middle entry has no prefix and must vanish without disturbing the order of its
         // neighbours. The ampersand in the last URI must come out as &amp;.
         d.custom_namespaces = {{"b", "urn:b"}, {"", "urn:none"}, {"a", "urn:a?x=1&y=2"}};
       },
       Root,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore +
           "\" xmlns:b=\"urn:b\" xmlns:a=\"urn:a?x=1&amp;y=2\">"},
      // An attribute in the p namespace brings its declaration along.
      {"object uuid", with_object_uuid, Root,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore + "\" xmlns:p=\"" +
           kProduction + "\">"},
      {"object uuid, external part", with_object_uuid, External,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore + "\" xmlns:p=\"" +
           kProduction + "\">"},
      {"build item uuid", with_item_uuid, Root,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore + "\" xmlns:p=\"" +
           kProduction + "\">"},
      {"build item uuid, external part writes no items", with_item_uuid, External, kStartTag},
      {"uuid after other namespaces",
       [&](Document& d) {
         with_object_uuid(d);
         d.custom_namespaces = {{"q", "urn:q"}};
       },
       Root,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore +
           "\" xmlns:q=\"urn:q\" xmlns:p=\"" + kProduction + "\">"},
      // Colour groups bring the materials namespace, after the others.
      {"colour group",
       [&](Document& d) {
         with_object_uuid(d);
         // Added together with a UUID and a colour group to fix the order of all three kinds of
         // declaration: q, p, m.
         d.custom_namespaces = {{"q", "urn:q"}};
         d.color_groups.push_back({2, {Color{}}});
       },
       Root,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore +
           "\" xmlns:q=\"urn:q\" xmlns:p=\"" + kProduction + "\" xmlns:m=\"" + kMaterial + "\">"},
      {"colour group with m already declared",
       [&](Document& d) {
         // The prefix is already bound to the materials namespace. A second xmlns:m would repeat
         // an attribute in one tag, which is not well-formed XML, so the tag must hold it once.
         d.custom_namespaces = {{"m", kMaterial}};
         d.color_groups.push_back({2, {Color{}}});
       },
       Root,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore + "\" xmlns:m=\"" +
           kMaterial + "\">"},
      {"uuid with p already declared",
       [&](Document& d) {
         with_item_uuid(d);
         d.custom_namespaces = {{"p", "urn:own-p"}};
       },
       Root,
       "<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" + kCore +
           "\" xmlns:p=\"urn:own-p\">"},
  };
  for (const auto& c : cases) {
    // A new document for each row keeps one setup from leaking into the next.
    Document doc = MinimalDocument();
    c.setup(doc);
    EXPECT_EQ(StartTagOf(ModelText(doc, c.kind)), c.tag) << c.what;
  }
}

TEST(ModelXml, PackageAndObjectMetadata) {
  Document doc = MinimalDocument();
  // An entry without a name is dropped even when it has a value and a type. The type attribute
  // appears only when the type is not empty, as the Title and Designer lines show.
  doc.metadata = {{"Title", "A <b>", ""}, {"", "skipped", "x"}, {"Designer", "me", "xs:string"}};
  doc.production.external_model_metadata.push_back({"External", "only outside", ""});
  doc.objects[0].metadata = {{"Colour", "red", ""}, {"", "skipped", ""}};
  const std::string text = ModelText(doc);
  EXPECT_NE(text.find(kStartTag + "\n" +
                      "  <metadata name=\"Title\">A &lt;b&gt;</metadata>\n"
                      "  <metadata name=\"Designer\" type=\"xs:string\">me</metadata>\n"
                      "  <resources>\n"),
            std::string::npos);
  EXPECT_NE(text.find("    <object id=\"1\" name=\"Cube\" type=\"model\">\n"
                      "      <metadatagroup>\n"
                      "        <metadata name=\"Colour\">red</metadata>\n"
                      "      </metadatagroup>\n"
                      "      <mesh>\n"),
            std::string::npos);
  // Both nameless entries, of the package and of the object, carry this value, so one search over
  // the whole text covers the two lists.
  EXPECT_EQ(text.find("skipped"), std::string::npos);
  EXPECT_EQ(text.find("External"), std::string::npos);
}

// The group's tags depend on the list having entries, not on an entry being written: one nameless
// entry gives an empty group.
TEST(ModelXml, MetadataGroupIsWrittenEvenWhenEveryNameIsEmpty) {
  Document doc = MinimalDocument();
  doc.objects[0].metadata = {{"", "a", ""}};
  EXPECT_NE(ModelText(doc).find("      <metadatagroup>\n      </metadatagroup>\n"),
            std::string::npos);
}

// The attributes keep a fixed order: id, name, partnumber, type, pid, pindex, p:UUID. Empty texts
// leave their attribute out, and a type outside the enum is written as model.
TEST(ModelXml, ObjectStartTag) {
  const struct {
    const char* what;
    std::function<void(Object&)> setup;
    std::string tag;
  } cases[] = {
      {"no name", [](Object& o) { o.name.clear(); }, "<object id=\"1\" type=\"model\">"},
      {"escaped name", [](Object& o) { o.name = "\"A\" & B"; },
       "<object id=\"1\" name=\"&quot;A&quot; &amp; B\" type=\"model\">"},
      {"partnumber", [](Object& o) { o.partnumber = "PN-1"; },
       "<object id=\"1\" name=\"Cube\" partnumber=\"PN-1\" type=\"model\">"},
      {"solid support", [](Object& o) { o.type = ObjectType::SolidSupport; },
       "<object id=\"1\" name=\"Cube\" type=\"solidsupport\">"},
      {"support", [](Object& o) { o.type = ObjectType::Support; },
       "<object id=\"1\" name=\"Cube\" type=\"support\">"},
      {"surface", [](Object& o) { o.type = ObjectType::Surface; },
       "<object id=\"1\" name=\"Cube\" type=\"surface\">"},
      {"other", [](Object& o) { o.type = ObjectType::Other; },
       "<object id=\"1\" name=\"Cube\" type=\"other\">"},
      {"unknown type", [](Object& o) { o.type = static_cast<ObjectType>(-1); },
       "<object id=\"1\" name=\"Cube\" type=\"model\">"},
      {"pid 0 and pindex",
       [](Object& o) {
         // Zero counts as a set pid and must be written. What decides is whether a pid is present,
         // and without one, as in the next row, pindex is dropped too.
         o.pid = 0;
         o.pindex = 4;
       },
       "<object id=\"1\" name=\"Cube\" type=\"model\" pid=\"0\" pindex=\"4\">"},
      {"pindex without pid", [](Object& o) { o.pindex = 4; },
       "<object id=\"1\" name=\"Cube\" type=\"model\">"},
      {"all attributes",
       [](Object& o) {
         // The largest 32-bit unsigned value. Formatted through a signed type of that width it
         // would come out as -1.
         o.id = 4294967295u;
         o.partnumber = "P";
         o.type = ObjectType::Surface;
         o.pid = 3;
         o.uuid = "u<1>";
       },
       "<object id=\"4294967295\" name=\"Cube\" partnumber=\"P\" type=\"surface\" pid=\"3\" "
       "p:UUID=\"u&lt;1&gt;\">"},
  };
  for (const auto& c : cases) {
    Document doc = MinimalDocument();
    c.setup(doc.objects[0]);
    const auto lines = LinesWith(ModelText(doc), "<object ");
    // Fatal because lines[0] is read next. Finding exactly one line also shows that the setup did
    // not add or lose an object.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], "    " + c.tag) << c.what;
  }
}

TEST(ModelXml, BaseMaterialGroups) {
  Document doc = MinimalDocument();
  // An opaque colour is written with six digits and any other with eight: (255, 0, 0, 255) gives
  // #FF0000, while (0, 128, 255, 16) gives #0080FF10.
  doc.base_material_groups.push_back(
      {2, {{"Red & hot", Color{255, 0, 0, 255}}, {"Glass", Color{0, 128, 255, 16}}}});
  // A group without materials still gets its opening and closing tags.
  doc.base_material_groups.push_back({3, {}});
  // The expected text runs on into the object's tag, so it also proves that the groups come
  // directly before the objects, in list order.
  EXPECT_NE(ModelText(doc).find("  <resources>\n"
                                "    <basematerials id=\"2\">\n"
                                "      <base name=\"Red &amp; hot\" displaycolor=\"#FF0000\"/>\n"
                                "      <base name=\"Glass\" displaycolor=\"#0080FF10\"/>\n"
                                "    </basematerials>\n"
                                "    <basematerials id=\"3\">\n"
                                "    </basematerials>\n"
                                "    <object id=\"1\""),
            std::string::npos);
}

// Colour groups follow the base material groups, before the objects; every
// colour is written with its alpha.
TEST(ModelXml, ColorGroups) {
  Document doc = MinimalDocument();
  doc.base_material_groups.push_back({2, {{"Red", Color{255, 0, 0, 255}}}});
  doc.color_groups.push_back({3, {Color{255, 0, 0, 255}, Color{0, 128, 255, 16}}});
  doc.color_groups.push_back({4, {Color{1, 2, 3, 0}}});
  // One expectation serves both layouts, since only the two indentation strings differ.
  for (const bool compact : {false, true}) {
    ModelRender render;
    render.compact = compact;
    const std::string indent = compact ? "" : "    ", inner = compact ? "" : "      ";
    const std::string nl = "\n";  // compact text drops the indentation only
    EXPECT_NE(ModelText(doc, Root, render).find(
                  indent + "</basematerials>" + nl + indent + "<m:colorgroup id=\"3\">" + nl + inner +
                  "<m:color color=\"#FF0000FF\"/>" + nl + inner + "<m:color color=\"#0080FF10\"/>" + nl +
                  indent + "</m:colorgroup>" + nl + indent + "<m:colorgroup id=\"4\">" + nl + inner +
                  "<m:color color=\"#01020300\"/>" + nl + indent + "</m:colorgroup>" + nl + indent +
                  "<object id=\"1\""),
              std::string::npos)
        << "compact " << compact;
  }
  // No colour group, no materials namespace.
  EXPECT_EQ(ModelText(MinimalDocument()).find("xmlns:m="), std::string::npos);
}

TEST(ModelXml, ComponentsAndBuildItems) {
  Document doc = MinimalDocument();
  Object assembly;
  assembly.id = 2;
  assembly.name = "Asm";
  // Entry 0 is NaN and the rest is identity. The component is expected without a transform
  // attribute and without an error: the check for finite values concerns only transforms that are
  // written.
  Transform nan_but_identity;
  nan_but_identity.m[0] = std::numeric_limits<float>::quiet_NaN();
  // The comparison with identity has a tolerance: a shift of 1e-7 is left out like the exact
  // identity before it. The third entry is written as twelve numbers, the nine of the 3 x 3 part
  // first and the translation last.
  assembly.components = {{1, Transform{}},
                         {1, Transform::Translation(1e-7f, 0, 0)},
                         {1, Transform::Translation(10, 20.5f, -3)},
                         {1, nan_but_identity}};
  doc.objects.push_back(assembly);
  // With neither mesh nor components the object is just its two tags, and without a name it has no
  // name attribute.
  Object empty;
  empty.id = 3;
  doc.objects.push_back(empty);
  doc.build_items = {{2, Transform::Translation(0, 0, 5), "PN", "u-1"}, {1, {}, {}, {}}};

  const std::string text = ModelText(doc);
  const std::string tail =
      "    <object id=\"2\" name=\"Asm\" type=\"model\">\n"
      "      <components>\n"
      "        <component objectid=\"1\"/>\n"
      "        <component objectid=\"1\"/>\n"
      "        <component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 10 20.5 -3\"/>\n"
      "        <component objectid=\"1\"/>\n"
      "      </components>\n"
      "    </object>\n"
      "    <object id=\"3\" type=\"model\">\n"
      "    </object>\n"
      "  </resources>\n"
      "  <build>\n"
      "    <item objectid=\"2\" partnumber=\"PN\" transform=\"1 0 0 0 1 0 0 0 1 0 0 5\" "
      "p:UUID=\"u-1\"/>\n"
      "    <item objectid=\"1\"/>\n"
      "  </build>\n"
      "</model>\n";
  // Fatal because the subtraction below is unsigned: with a shorter text it would wrap, and substr
  // would throw std::out_of_range.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ModelXml, NonFiniteTransformThatIsWrittenFails) {
  // The shift by 1 makes the matrix differ from identity in any case, so it has to be written and
  // the infinity is met.
  Transform bad = Transform::Translation(1, 0, 0);
  bad.m[5] = std::numeric_limits<float>::infinity();
  Document component_doc = MinimalDocument();
  Object assembly;
  assembly.id = 2;
  assembly.components = {{1, bad}};
  component_doc.objects.push_back(assembly);
  Document item_doc = MinimalDocument();
  item_doc.build_items[0].transform = bad;
  // Components and build items must both refuse the value, with the same message.
  for (const Document* doc : {&component_doc, &item_doc}) {
    EXPECT_EQ(InputErrorOf([&] { ModelText(*doc); }), "Non-finite float in 3MF serialization");
  }
}

// The precision counts significant digits, not decimals: 123456.7f gives 123456.703 at 9 and
// 1.23e+05 at 3. Negative zero keeps its sign at both settings.
TEST(ModelXml, VertexCoordinatesUseTheVertexPrecision) {
  Document doc = MinimalDocument();
  Mesh mesh = OneTriangle();
  mesh.vertices[0] = {0.1f, -0.0f, 1e-5f};
  mesh.vertices[1] = {123456.7f, 2.0f / 3.0f, -1e20f};
  // The object refers to its mesh through a view, so the mesh is moved into the document first and
  // the view is taken from the stored one.
  doc.objects[0].mesh = doc.owned_meshes.emplace_back(std::move(mesh)).View();
  const struct {
    int precision;
    std::vector<std::string> lines;
  } cases[] = {
      {9,
       {"          <vertex x=\"0.100000001\" y=\"-0\" z=\"9.99999975e-06\"/>",
        "          <vertex x=\"123456.703\" y=\"0.666666687\" z=\"-1.00000002e+20\"/>",
        "          <vertex x=\"0\" y=\"1\" z=\"0\"/>"}},
      {3,
       {"          <vertex x=\"0.1\" y=\"-0\" z=\"1e-05\"/>",
        "          <vertex x=\"1.23e+05\" y=\"0.667\" z=\"-1e+20\"/>",
        "          <vertex x=\"0\" y=\"1\" z=\"0\"/>"}},
  };
  for (const auto& c : cases) {
    ModelRender r;
    r.precision = c.precision;
    EXPECT_EQ(LinesWith(ModelText(doc, Root, r), "<vertex "), c.lines) << c.precision;
  }
}

// One object with one triangle `t` (and property `p` when given), written with
// the rotation stream `stream`.
std::string TriangleLine(IndexTriangle t, std::vector<uint8_t> stream,
                         std::vector<TriangleProperty> properties = {}) {
  Document doc;
  Mesh mesh;
  // Ten vertices at the origin make the indices 0 to 9 valid. Their positions do not matter here.
  mesh.vertices.resize(10);
  mesh.triangles = {t};
  mesh.triangle_properties = std::move(properties);
  AddMeshObject(doc, 1, "T", std::move(mesh));
  doc.build_items.push_back({1, {}, {}, {}});
  ModelRender r;
  // Compact, so the line comes back without indentation and the expectations can start at the tag.
  r.compact = true;
  r.rotation = stream;
  const auto lines = LinesWith(ModelText(doc, Root, r), "<triangle ");
  // The function returns a string and so cannot use a fatal assertion. This text equals no
  // expected line, which makes the caller's comparison fail.
  return lines.size() == 1 ? lines[0] : "<not one triangle line>";
}

// The vertex written first is (canonical start + stream value) mod 3. For (5, 3, 9) with start 1,
// value 0 begins at index 1, value 1 at index 2, value 2 at index 0, and value 4 at (1 + 4) mod 3
// = 2 again. In (1, 1, 0) the smallest rotation starts at index 2. An empty stream leaves the
// triangle as it is stored.
TEST(ModelXml, TriangleRotation) {
  const struct {
    IndexTriangle triangle;
    std::vector<uint8_t> stream;
    std::string line;
  } cases[] = {
      {{5, 3, 9}, {}, "<triangle v1=\"5\" v2=\"3\" v3=\"9\"/>"},
      // Canonical start of (5, 3, 9) is 1: the smallest rotation is (3, 9, 5).
      {{5, 3, 9}, {0}, "<triangle v1=\"3\" v2=\"9\" v3=\"5\"/>"},
      {{5, 3, 9}, {1}, "<triangle v1=\"9\" v2=\"5\" v3=\"3\"/>"},
      {{5, 3, 9}, {2}, "<triangle v1=\"5\" v2=\"3\" v3=\"9\"/>"},
      {{5, 3, 9}, {4}, "<triangle v1=\"9\" v2=\"5\" v3=\"3\"/>"},  // only the value mod 3 counts
      {{4, 4, 4}, {0}, "<triangle v1=\"4\" v2=\"4\" v3=\"4\"/>"},
      {{4, 4, 4}, {1}, "<triangle v1=\"4\" v2=\"4\" v3=\"4\"/>"},
      {{1, 1, 0}, {0}, "<triangle v1=\"0\" v2=\"1\" v3=\"1\"/>"},
      {{0, 1, 2}, {1}, "<triangle v1=\"1\" v2=\"2\" v3=\"0\"/>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TriangleLine(c.triangle, c.stream), c.line)
        << c.triangle.v1 << " " << c.triangle.v2 << " " << c.triangle.v3;
  }
}

TEST(ModelXml, TrianglePropertiesTravelWithTheirVertices) {
  // The pid 7 belongs to the whole triangle and stays, while 10, 11 and 12 belong to vertices 0, 1
  // and 2. When vertex 1 is written first, p1 must become 11.
  const TriangleProperty property{7, 10, 11, 12};
  EXPECT_EQ(TriangleLine({0, 1, 2}, {}, {property}),
            "<triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"7\" p1=\"10\" p2=\"11\" p3=\"12\"/>");
  // Row (1, 2, 0).
  EXPECT_EQ(TriangleLine({0, 1, 2}, {1}, {property}),
            "<triangle v1=\"1\" v2=\"2\" v3=\"0\" pid=\"7\" p1=\"11\" p2=\"12\" p3=\"10\"/>");
}

TEST(ModelXml, TrianglesBeyondThePropertyListHaveNoProperties) {
  Document doc;
  Mesh mesh = OneTriangle();
  mesh.triangles = {{0, 1, 2}, {2, 1, 0}};
  // One entry for two triangles. The first is written with its zeros, so the position in the list
  // decides and not the values. The second has no entry and gets no property attributes.
  mesh.triangle_properties = {{1, 0, 0, 0}};
  AddMeshObject(doc, 1, "T", std::move(mesh));
  doc.build_items.push_back({1, {}, {}, {}});
  EXPECT_EQ(LinesWith(ModelText(doc), "<triangle "),
            (std::vector<std::string>{
                "          <triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"1\" p1=\"0\" p2=\"0\" p3=\"0\"/>",
                "          <triangle v1=\"2\" v2=\"1\" v3=\"0\"/>"}));
}

TEST(ModelXml, RotationBaseAdvancesOverMeshObjectsOnly) {
  Document doc;
  Mesh first = OneTriangle();
  first.vertices.resize(10);
  first.triangles = {{5, 3, 9}, {5, 3, 9}};
  // Copied while first still holds its ten vertices: it is moved from below.
  Mesh second = first;
  second.triangles = {{5, 3, 9}};
  AddMeshObject(doc, 1, "A", std::move(first));
  // Sits between the two meshes on purpose: it has no triangles of its own and must not use up
  // stream values.
  Object assembly;
  assembly.id = 2;
  assembly.components = {{1, {}}};
  doc.objects.push_back(assembly);
  AddMeshObject(doc, 3, "B", std::move(second));
  doc.build_items.push_back({2, {}, {}, {}});

  // The part starts at stream index 1; index 0 belongs to an earlier part.
  const std::vector<uint8_t> stream = {1, 0, 1, 2};
  ModelRender r;
  r.compact = true;
  r.rotation = stream;
  r.rotation_base = 1;
  // Object A reads indices 1 and 2, values 0 and 1, and starts its triangles at 1 and 2. Object B
  // goes on at index 3, value 2, and starts at (1 + 2) mod 3 = 0.
  EXPECT_EQ(LinesWith(ModelText(doc, Root, r), "<triangle "),
            (std::vector<std::string>{"<triangle v1=\"3\" v2=\"9\" v3=\"5\"/>",
                                      "<triangle v1=\"9\" v2=\"5\" v3=\"3\"/>",
                                      "<triangle v1=\"5\" v2=\"3\" v3=\"9\"/>"}));
}

std::string BigMeshText(size_t vertices, size_t triangles) {
  Document doc;
  AddMeshObject(doc, 1, "Big", BigMesh(vertices, triangles));
  doc.build_items.push_back({1, {}, {}, {}});
  // A named local, so the values stay alive until ModelText has returned.
  const std::vector<uint8_t> stream = RotationStream(triangles);
  ModelRender r;
  r.rotation = stream;
  return ModelText(doc, Root, r);
}

std::string InsertBefore(std::string text, const std::string& marker, const std::string& line) {
  // Markers are given with their indentation, so the new line lands before the whole closing line
  // and not in the middle of it. The text comes in by value, which leaves the caller's copy
  // unchanged for other uses.
  const size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos);
  return text.insert(at, line);
}

TEST(ModelXml, ParallelListsGiveTheSerialText) {
  // The literals below describe item 50,000, the last one of a list one longer than the threshold.
  // They hold only while the constant is 50,000 and must change along with it.
  const size_t threshold = detail::kParallelSerializeThreshold;
  // Item 50,000 of BigMesh; its triangle (234, 45, 171) starts its smallest
  // rotation at 1 and its stream byte is 0.
  const std::string vertex_line = "          <vertex x=\"50000\" y=\"50000.5\" z=\"-0.25\"/>\n";
  // Starting at index 1, (234, 45, 171) becomes (45, 171, 234), and the properties 50000, 50001,
  // 50002 turn with it into 50001, 50002, 50000.
  const std::string triangle_line =
      "          <triangle v1=\"45\" v2=\"171\" v3=\"234\" pid=\"2\" p1=\"50001\" "
      "p2=\"50002\" p3=\"50000\"/>\n";

  // One item more than the threshold switches that list to the parallel path;
  // the extra item must be the only difference.
  const std::string serial = BigMeshText(threshold, 10);
  // Ten triangles keep the other list far below the threshold, so a difference points to the
  // vertex list. The second half of the test swaps the roles with 300 vertices.
  EXPECT_TRUE(SameText(BigMeshText(threshold + 1, 10),
                       InsertBefore(serial, "        </vertices>", vertex_line)));

  const std::string serial_triangles = BigMeshText(300, threshold);
  EXPECT_TRUE(SameText(BigMeshText(300, threshold + 1),
                       InsertBefore(serial_triangles, "        </triangles>", triangle_line)));
}

TEST(ModelXml, ParallelTextDoesNotDependOnTheThreadCount) {
  const int saved = omp_get_max_threads();
  // Both lists are above the threshold. With a threshold of 50,000 this is 100,003, which leaves a
  // remainder of 1 for 2, 3 and 7 threads, so the items cannot be shared out evenly.
  const size_t n = 2 * detail::kParallelSerializeThreshold + 3;
  // Rendered with the thread count found at the start. The loop then compares every other count,
  // one thread included, with this text.
  const std::string reference = BigMeshText(n, n);
  for (const int threads : {1, 2, 3, 7}) {
    omp_set_num_threads(threads);
    EXPECT_TRUE(SameText(BigMeshText(n, n), reference)) << threads << " threads";
  }
  // The thread setting outlives the test, so the saved value is put back for those that follow.
  omp_set_num_threads(saved);
}

TEST(ModelXml, BadVertexFailsTheSameOnSerialAndParallelPaths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The smallest negative subnormal float, about -1.4e-45. With 59 significant digits it takes 65
  // characters: sign, 59 digits, decimal point and "e-45". The rows expect an IOError for it,
  // while NaN gives an InputError.
  const float tiny = -std::numeric_limits<float>::denorm_min();
  const struct {
    const char* what;
    size_t vertices;
    std::vector<std::pair<size_t, float>> bad;  // position, value
    int precision;
    bool io_error;
    const char* message;
  } cases[] = {
      {"NaN, small", 6, {{4, nan}}, 9, false, "Non-finite float in 3MF serialization"},
      {"NaN, big", 60'000, {{59'999, nan}}, 9, false, "Non-finite float in 3MF serialization"},
      {"too long, small", 6, {{4, tiny}}, 59, true, "Failed to format float value"},
      {"too long, big", 60'000, {{59'999, tiny}}, 59, true, "Failed to format float value"},
      // The first failure in vertex order wins, as on the serial path.
      {"two failures, big", 60'000, {{10, nan}, {59'999, tiny}}, 59, false,
       "Non-finite float in 3MF serialization"},
      {"two failures reversed, big", 60'000, {{10, tiny}, {59'999, nan}}, 59, true,
       "Failed to format float value"},
  };
  // Six vertices take the serial path and 60,000 the parallel one. In the rows with two failures,
  // positions 10 and 59,999 lie so far apart that different threads may meet them in either order,
  // yet the error reported must be that of position 10.
  for (const auto& c : cases) {
    Mesh mesh = BigMesh(c.vertices, 1);
    for (const auto& [position, value] : c.bad) mesh.vertices[position].y = value;
    Document doc;
    AddMeshObject(doc, 1, "Bad", std::move(mesh));
    doc.build_items.push_back({1, {}, {}, {}});
    ModelRender r;
    r.precision = c.precision;
    // The two handlers check both the type and the message. The flag io_error says which type is
    // due, so the right text in the wrong exception still fails.
    try {
      ModelText(doc, Root, r);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const IOError& e) {
      EXPECT_TRUE(c.io_error) << c.what;
      EXPECT_STREQ(e.what(), c.message) << c.what;
    } catch (const InputError& e) {
      EXPECT_FALSE(c.io_error) << c.what;
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST(ModelXml, StagedTextIsPassedOnBeforeAFailureLeaves) {
  Document doc = MinimalDocument();
  Mesh mesh = OneTriangle();
  // Only z of the last vertex is bad, after a good x and y. The expected text ends with the line
  // of vertex 1, so no part of the broken line may reach the sink.
  mesh.vertices[2].z = std::numeric_limits<float>::infinity();
  doc.objects[0].mesh = doc.owned_meshes.emplace_back(std::move(mesh)).View();

  std::string received;
  const detail::ModelChunkSink sink = [&](const char* data, size_t size) {
    received.append(data, size);
  };
  // The exception must still leave WriteModelXml, but only after the finished text has been handed
  // over. Otherwise received would lack the lines compared below.
  EXPECT_THROW(detail::WriteModelXml(doc, {}, sink), InputError);
  EXPECT_EQ(received, kDeclaration + kStartTag + "\n" +
                          "  <resources>\n"
                          "    <object id=\"1\" name=\"Cube\" type=\"model\">\n"
                          "      <mesh>\n"
                          "        <vertices>\n"
                          "          <vertex x=\"0\" y=\"0\" z=\"0\"/>\n"
                          "          <vertex x=\"1\" y=\"0\" z=\"0\"/>\n");

  // A sink that fails on that last hand-off does not mask the first error.
  const detail::ModelChunkSink failing = [](const char*, size_t) {
    throw IOError("sink failed");
  };
  // The sink throws an IOError during the hand-off, yet the caller must see the InputError about
  // the vertex that caused it.
  EXPECT_EQ(InputErrorOf([&] { detail::WriteModelXml(doc, {}, failing); }),
            "Non-finite float in 3MF serialization");
}

TEST(ModelXml, LongPartsLeaveInChunksOfAtMost64KiB) {
  const std::string line = "          <vertex x=\"1\" y=\"2\" z=\"3\"/>\n";
  // Each vertex line has 38 bytes, so the lists alone come to 190,000 and 2,280,000 bytes. In
  // chunks of 64 KiB that is at least 3 and 35 chunks.
  for (const size_t count : {size_t{5'000}, size_t{60'000}}) {  // serial, parallel
    Document doc;
    Mesh mesh;
    mesh.vertices.assign(count, Vec3f{1, 2, 3});
    mesh.triangles = {{0, 1, 2}};
    // The empty name is why the expected object tag has no name attribute.
    AddMeshObject(doc, 1, "", std::move(mesh));
    doc.build_items.push_back({1, {}, {}, {}});

    std::string expected = kDeclaration + kStartTag + "\n" +
                           "  <resources>\n"
                           "    <object id=\"1\" type=\"model\">\n"
                           "      <mesh>\n"
                           "        <vertices>\n";
    for (size_t i = 0; i < count; ++i) expected += line;
    expected +=
        "        </vertices>\n"
        "        <triangles>\n"
        "          <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n"
        "        </triangles>\n"
        "      </mesh>\n"
        "    </object>\n"
        "  </resources>\n"
        "  <build>\n"
        "    <item objectid=\"1\"/>\n"
        "  </build>\n"
        "</model>\n";

    const auto chunks = ModelChunks(doc, Root);
    std::string joined;
    for (const std::string& chunk : chunks) {
      // An empty chunk would not change the joined text, so it has to be ruled out here.
      EXPECT_GE(chunk.size(), 1u);
      EXPECT_LE(chunk.size(), detail::kModelChunkBytes);
      joined += chunk;
    }
    // The division rounds down and the 1 stands for the last, partly filled chunk. More chunks are
    // allowed, since the writer may pass text on before a chunk is full.
    EXPECT_GE(chunks.size(), expected.size() / detail::kModelChunkBytes + 1) << count;
    EXPECT_TRUE(SameText(joined, expected)) << count;
  }
}

}  // namespace
