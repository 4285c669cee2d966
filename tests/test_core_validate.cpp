// Tests of document validation: every message, the order of checks, cycles.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/validate.hpp"
#include "core_fixtures.hpp"

namespace ovelund_3mf {
namespace {

using testing::InputErrorOf;
using testing::Tetrahedron;

// A valid document with one mesh object "box" (id 1) and one build item, whose
// mesh lives in the fixture so that tests can edit it.
struct Fixture {
  // The box in the document refers to this mesh through a view, so the fixture has to outlive any
  // use of the document or of a copy of it.
  Mesh mesh = Tetrahedron();
  Document doc;

  Fixture() {
    Object box;
    box.id = 1;
    box.name = "box";
    box.mesh = mesh.View();
    doc.objects.push_back(box);
    // Without a build item that names object 1, validation would stop at the build item checks
    // before it looked at the object.
    doc.build_items.push_back({1, {}, "", ""});
  }
  // The box has to stay first in the list. Adding an object may move the list's storage, so call
  // this again instead of keeping the reference.
  Object& box() { return doc.objects[0]; }
  // Takes the view again after an edit. Resizing or reassigning one of the mesh's vectors can
  // leave the earlier view with an old size or old storage, and validation would then not see the
  // edited mesh.
  void Review() { box().mesh = mesh.View(); }
  // Gives the text of the InputError that validation throws, or "<no InputError>" when it throws
  // none, so that failing and passing cases can both be compared as strings.
  std::string Validate() {
    return InputErrorOf([&] { detail::ValidateDocument(doc); });
  }
};

// Builds an object without a mesh. The children keep the order given, which matters twice:
// messages number components by it, and the cycle search descends into them in that order.
Object ComponentObject(uint32_t id, std::string name, std::vector<uint32_t> children) {
  Object o;
  o.id = id;
  o.name = std::move(name);
  for (uint32_t c : children) o.components.push_back({c, {}});
  return o;
}

TEST(ValidateTest, ValidDocumentPasses) {
  Fixture f;
  // The message tests below rest on this: each starts from this document, so the reported fault
  // can only come from the change the case makes.
  EXPECT_NO_THROW(detail::ValidateDocument(f.doc));
}

TEST(ValidateTest, EachCheckHasItsMessage) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"no objects", [](Fixture& f) { f.doc.objects.clear(); }, "Document has no objects"},
      {"no build items, faulty object too",
       [](Fixture& f) {
         // Two faults at once pin the order of checks: missing build items are reported before the
         // object without a mesh is looked at.
         f.doc.build_items.clear();
         f.box().mesh = {};
       },
       "Document has no build items"},
      {"build item to nowhere", [](Fixture& f) { f.doc.build_items.push_back({7, {}, "", ""}); },
       "BuildItem references non-existent object id 7"},
      {"vertices and components",
       [](Fixture& f) { f.box().components.push_back({1, {}}); },
       "Object \"box\" (id 1) has both mesh and components; they are mutually exclusive"},
      {"triangles and components, no vertices",
       [](Fixture& f) {
         // The triangles stay in place, so a mesh counts as present as soon as either of its two
         // lists has entries. Testing the vertices alone would let this object through as one made
         // of components.
         f.box().mesh.vertices = {};
         f.box().components.push_back({1, {}});
       },
       "Object \"box\" (id 1) has both mesh and components; they are mutually exclusive"},
      {"neither", [](Fixture& f) { f.box().mesh = {}; },
       "Object \"box\" (id 1) has neither mesh nor components"},
      {"vertices only", [](Fixture& f) { f.box().mesh.triangles = {}; },
       "Object \"box\" (id 1) has an incomplete mesh (missing vertices or triangles)"},
      {"triangles only", [](Fixture& f) { f.box().mesh.vertices = {}; },
       "Object \"box\" (id 1) has an incomplete mesh (missing vertices or triangles)"},
      {"vertex index",
       [](Fixture& f) {
         f.mesh.vertices.resize(3);
         // With three vertices left, the valid indices are 0 to 2. Triangles 0 and 1 stay inside,
         // so the first offender is the 3 in triangle 2, and the message gives the triangle's
         // index and not its position counted from 1.
         f.mesh.triangles = {{0, 1, 2}, {0, 2, 1}, {0, 1, 3}};
         f.Review();
       },
       "Object \"box\" triangle 2 has out-of-range vertex index 3 (the mesh has 3 vertices, 0 to 2)"},
      {"property count",
       [](Fixture& f) {
         // Three entries against the tetrahedron's four triangles. Properties are matched to
         // triangles by position, so the two sizes must agree.
         f.mesh.triangle_properties.assign(3, {});
         f.Review();
       },
       "Object \"box\" triangle_properties size (3) != triangles size (4)"},
      {"property group",
       [](Fixture& f) {
         f.doc.base_material_groups.push_back({2, {{"m", {}}}});
         // The first number of each entry is the group and the other three are its corner indices.
         // Entry 1 uses index 9 in a group of one material and is passed over, because corners are
         // not range-checked for base materials; the first fault is group 3 in entry 2.
         f.mesh.triangle_properties = {{2, 0, 0, 0}, {2, 9, 9, 9}, {3, 0, 0, 0}, {2, 0, 0, 0}};
         f.Review();
       },
       "Object \"box\" triangle_property 2 references non-existent material group 3"},
      {"colour group named by no triangle's pid",
       [](Fixture& f) {
         f.doc.color_groups.push_back({2, {Color{}}});
         // Group 2 is a colour group and exists, while entry 1 names group 5, which is neither
         // kind of group. A lookup that handles colour groups separately must still refuse an id
         // it does not find.
         f.mesh.triangle_properties = {{2, 0, 0, 0}, {5, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}};
         f.Review();
       },
       "Object \"box\" triangle_property 1 references non-existent material group 5"},
      {"colour index of a corner",
       [](Fixture& f) {
         f.doc.color_groups.push_back({2, std::vector<Color>(3)});
         // Three colours allow the indices 0 to 2. Entry 1 uses the last valid index at each
         // corner and passes; entry 2 reads as p1 = 1, p2 = 3, p3 = 0, so p2 is the corner
         // reported.
         f.mesh.triangle_properties = {{2, 0, 1, 2}, {2, 2, 2, 2}, {2, 1, 3, 0}, {2, 0, 0, 0}};
         f.Review();
       },
       "Object \"box\" triangle_property 2 p2 3 out of range for material group 2 (size 3)"},
      {"colour pindex",
       [](Fixture& f) {
         f.doc.color_groups.push_back({2, std::vector<Color>(2)});
         f.box().pid = 2;
         // Two colours allow 0 and 1, so 2 is the first index outside. The object's own pindex is
         // held to the group's size for colour groups as it is for base materials.
         f.box().pindex = 2;
       },
       "Object \"box\" pindex 2 out of range for material group 2 (size 2)"},
      {"empty colour group", [](Fixture& f) { f.doc.color_groups.push_back({2, {}}); },
       "ColorGroup 2 is empty"},
      {"materials prefix bound elsewhere",
       [](Fixture& f) {
         f.doc.custom_namespaces.push_back({"m", "urn:mine"});
         // The colour group is what makes the binding of "m" a fault: colours are written with
         // that prefix. The same binding without colour groups is among the passing cases of the
         // next test.
         f.doc.color_groups.push_back({2, {Color{}}});
       },
       "Namespace prefix \"m\" is bound to \"urn:mine\", but colour groups are written with it for "
       "\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"; remove that namespace or "
       "bind it to the materials namespace"},
      {"component to nowhere",
       [](Fixture& f) { f.doc.objects.push_back(ComponentObject(2, "asm", {1, 5})); },
       "Object \"asm\" component 1 references non-existent object id 5"},
      {"object group", [](Fixture& f) { f.box().pid = 4; },
       "Object \"box\" references non-existent material group id 4"},
      {"object pindex",
       [](Fixture& f) {
         f.doc.base_material_groups.push_back({2, std::vector<BaseMaterial>(5)});
         f.box().pid = 2;
         // One past the last of five materials; index 4 is the matching passing case in the next
         // test.
         f.box().pindex = 5;
       },
       "Object \"box\" pindex 5 out of range for material group 2 (size 5)"},
      {"self reference",
       [](Fixture& f) {
         // Only object 1 is in the build, so the search has to cover objects that no build item
         // reaches, not just those below the build items.
         f.doc.objects.push_back(ComponentObject(2, "loop", {2}));
       },
       "Circular component reference detected involving object \"loop\" (id 2)"},
      {"empty thumbnail", [](Fixture& f) { f.doc.thumbnail = Thumbnail{{}, "image/png"}; },
       "Thumbnail data is empty"},
      {"cycle before thumbnail",
       [](Fixture& f) {
         // Both faults are present and the cycle is reported, so the component search comes before
         // the thumbnail check.
         f.doc.thumbnail = Thumbnail{{}, "image/png"};
         f.doc.objects.push_back(ComponentObject(2, "loop", {2}));
       },
       "Circular component reference detected involving object \"loop\" (id 2)"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, because the damage stays in the document and would otherwise
    // carry over into the next one.
    Fixture f;
    c.damage(f);
    EXPECT_EQ(f.Validate(), c.message) << c.what;
  }
}

TEST(ValidateTest, PassingEdgesOfTheChecks) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
  };
  const Case cases[] = {
      {"pindex just inside",
       [](Fixture& f) {
         f.doc.base_material_groups.push_back({2, std::vector<BaseMaterial>(5)});
         f.box().pid = 2;
         f.box().pindex = 4;
       }},
      {"pindex without pid", [](Fixture& f) { f.box().pindex = 1000; }},
      {"property corners not checked against group size",
       [](Fixture& f) {
         f.doc.base_material_groups.push_back({2, {{"m", {}}}});
         // Corners 50, 60 and 70 pass in a group of a single material. Extending the range check
         // of colour groups to base materials would refuse documents that are accepted here.
         f.mesh.triangle_properties.assign(4, {2, 50, 60, 70});
         f.Review();
       }},
      {"colour corners just inside, mixed with base materials",
       [](Fixture& f) {
         f.doc.base_material_groups.push_back({2, {{"m", {}}}});
         f.doc.color_groups.push_back({3, std::vector<Color>(3)});
         // The kind of group decides for each entry whether its corners are checked: the entries
         // of colour group 3 stay within 0 to 2, and the entry of base group 2 may hold 9s.
         f.mesh.triangle_properties = {{3, 0, 1, 2}, {2, 9, 9, 9}, {3, 2, 2, 2}, {3, 1, 0, 2}};
         f.Review();
       }},
      {"materials prefix bound to the materials namespace",
       [](Fixture& f) {
         f.doc.custom_namespaces.push_back({"m", "http://schemas.microsoft.com/3dmanufacturing/material/2015/02"});
         f.doc.color_groups.push_back({2, {Color{}}});
       }},
      {"m prefix of the caller's own without colour groups",
       [](Fixture& f) { f.doc.custom_namespaces.push_back({"m", "urn:mine"}); }},
      {"jpeg thumbnail", [](Fixture& f) { f.doc.thumbnail = Thumbnail{{1}, "image/jpeg"}; }},
      {"chain without cycle",
       [](Fixture& f) {
         f.doc.objects.push_back(ComponentObject(2, "B", {1}));
         // Object 1 is reached from both 2 and 3, and 2 is reached from 3. Meeting an object whose
         // search is already finished is no cycle; only meeting one still on the current path is.
         // Mixing up the two states would refuse shared components.
         f.doc.objects.push_back(ComponentObject(3, "A", {2, 1}));
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.change(f);
    EXPECT_EQ(f.Validate(), "<no InputError>") << c.what;
  }
}

// Checks for what a 3MF reader or an XML parser refuses; each of these
// documents was accepted before and written as a package readers reject.
TEST(ValidateTest, ContentReadersRefuseHasItsMessage) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> damage;
    std::string message;
  };
  // The coordinate cases capture these by reference. That holds because their lambdas run in the
  // loop of this same test, while both values still exist.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Positions in the text messages are byte offsets from 0 within the faulty text: "P" followed by
  // EF BF BF reports byte 1. Malformed sequences are reported by their byte, while characters that
  // decode but have no place in XML are reported by code point, so ED A0 80 appears as U+D800. An
  // object whose own name is malformed is identified by id alone, which keeps the bad bytes out of
  // the message.
  const Case cases[] = {
      {"first two indices equal",
       [](Fixture& f) {
         // All three indices are in range, so only the test for distinct vertices can object. This
         // case and the next two put the equal pair at first and second, first and third, and
         // second and third corner; a check that compares only neighbours would miss the middle
         // one.
         f.mesh.triangles[1] = {3, 3, 1};
         f.Review();
       },
       "Object \"box\" triangle 1 repeats a vertex index; its three vertices must be distinct"
       " (Mesh::RemoveDegenerateTriangles, in Python remove_degenerate_triangles(), drops such triangles)"},
      {"outer indices equal",
       [](Fixture& f) {
         f.mesh.triangles[3] = {2, 0, 2};
         f.Review();
       },
       "Object \"box\" triangle 3 repeats a vertex index; its three vertices must be distinct"
       " (Mesh::RemoveDegenerateTriangles, in Python remove_degenerate_triangles(), drops such triangles)"},
      {"last two indices equal",
       [](Fixture& f) {
         f.mesh.triangles[0] = {0, 1, 1};
         f.Review();
       },
       "Object \"box\" triangle 0 repeats a vertex index; its three vertices must be distinct"
       " (Mesh::RemoveDegenerateTriangles, in Python remove_degenerate_triangles(), drops such triangles)"},
      {"NaN coordinate",
       [&](Fixture& f) {
         f.mesh.vertices[2].y = nan;
         f.Review();
       },
       "Object \"box\" vertex 2 has a non-finite coordinate"},
      {"infinite coordinate, before a repeated index",
       [&](Fixture& f) {
         f.mesh.vertices[3].z = -inf;
         // Triangle 0 is faulty too, yet vertex 3 is reported: coordinates are checked before the
         // triangles' repeated indices, whatever their positions.
         f.mesh.triangles[0] = {0, 0, 1};
         f.Review();
       },
       "Object \"box\" vertex 3 has a non-finite coordinate"},
      {"truncated UTF-8 in a name",
       [](Fixture& f) { f.box().name = "caf\xC3"; },
       "Object (id 1) name is not valid UTF-8 at byte 3 (0xC3)"},
      {"overlong encoding", [](Fixture& f) { f.box().partnumber = "a\xC0\xAF"; },
       "Object \"box\" (id 1) partnumber is not valid UTF-8 at byte 1 (0xC0)"},
      {"past U+10FFFF", [](Fixture& f) { f.doc.language = "\xF4\x90\x80\x80"; },
       "Language is not valid UTF-8 at byte 0 (0xF4)"},
      {"stray continuation byte",
       [](Fixture& f) { f.doc.metadata.push_back({"Title", "x\x80", ""}); },
       "Metadata 0 value is not valid UTF-8 at byte 1 (0x80)"},
      {"U+FFFE", [](Fixture& f) { f.box().metadata.push_back({"k", "\xEF\xBF\xBE", ""}); },
       "Object \"box\" (id 1) metadata 0 value holds U+FFFE at byte 0, which XML cannot carry"},
      {"U+FFFF", [](Fixture& f) { f.doc.build_items[0].partnumber = "P\xEF\xBF\xBF"; },
       "Build item 0 partnumber holds U+FFFF at byte 1, which XML cannot carry"},
      {"encoded surrogate",
       [](Fixture& f) { f.doc.base_material_groups.push_back({2, {{"\xED\xA0\x80", {}}}}); },
       "Base material group 2 material 0 name holds U+D800 at byte 0, which XML cannot carry"},
      {"control character",
       [](Fixture& f) { f.doc.custom_relationships.push_back({"", "r\x01", "t", "/x"}); },
       "Custom relationship 0 id holds control character 0x01 at byte 1, which XML cannot "
       "carry"},
      {"namespace URI",
       [](Fixture& f) { f.doc.custom_namespaces.push_back({"x", "urn:\xFF"}); },
       "Namespace 0 uri is not valid UTF-8 at byte 4 (0xFF)"},
      {"production metadata",
       [](Fixture& f) {
         // The first two fields are plain text, so the message has to pick out the third, the
         // type. EF BF BF is well-formed UTF-8, and it is refused only because XML excludes
         // U+FFFF.
         f.doc.production.external_model_metadata.push_back({"a", "b", "\xEF\xBF\xBF"});
       },
       "External model metadata 0 type holds U+FFFF at byte 0, which XML cannot carry"},
      {"prefix with a space",
       [](Fixture& f) { f.doc.custom_namespaces.push_back({"x onload", "urn:x"}); },
       "Namespace prefix \"x onload\" is not an XML name without a colon"},
      {"prefix with a colon",
       [](Fixture& f) { f.doc.custom_namespaces.push_back({"a:b", "urn:x"}); },
       "Namespace prefix \"a:b\" is not an XML name without a colon"},
      {"prefix starting with a digit",
       [](Fixture& f) { f.doc.custom_namespaces.push_back({"1x", "urn:x"}); },
       "Namespace prefix \"1x\" is not an XML name without a colon"},
      {"prefix xml",
       [](Fixture& f) {
         // Refused even with the very URI that XML itself binds to this prefix, so the check looks
         // at the name alone.
         f.doc.custom_namespaces.push_back({"xml", "http://www.w3.org/XML/1998/namespace"});
       },
       "Namespace prefix \"xml\" is reserved by XML and cannot be declared"},
      {"prefix xmlns", [](Fixture& f) { f.doc.custom_namespaces.push_back({"xmlns", "urn:x"}); },
       "Namespace prefix \"xmlns\" is reserved by XML and cannot be declared"},
      {"prefix without URI", [](Fixture& f) { f.doc.custom_namespaces.push_back({"x", ""}); },
       "Namespace prefix \"x\" has an empty URI"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.damage(f);
    EXPECT_EQ(f.Validate(), c.message) << c.what;
  }
}

TEST(ValidateTest, DocumentsRefusedBeforeKeepTheirMessage) {
  // Four faults of two kinds. The repeated index, the NaN and the malformed prefix belong to the
  // checks of content, which come last; the property count of 3 against 4 belongs to the
  // structural checks and is the one reported. Moving a content check forward would change the
  // message callers get for such a document.
  Fixture f;
  f.mesh.triangles[0] = {1, 1, 2};
  f.mesh.vertices[0].x = std::numeric_limits<float>::quiet_NaN();
  f.mesh.triangle_properties.assign(3, {});
  f.Review();
  f.doc.custom_namespaces.push_back({"x y", "urn:x"});
  EXPECT_EQ(f.Validate(), "Object \"box\" triangle_properties size (3) != triangles size (4)");

  // The same order against the cycle search: the repeated index in the box is found only after the
  // search has passed, so the loop is reported although the box comes first in the document.
  Fixture g;
  g.mesh.triangles[0] = {1, 1, 2};
  g.Review();
  g.doc.objects.push_back(ComponentObject(2, "loop", {2}));
  EXPECT_EQ(g.Validate(), "Circular component reference detected involving object \"loop\" (id 2)");
}

TEST(ValidateTest, TextAndNamesXmlAccepts) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
  };
  // Several of these sit right at a limit: EF BF BD is U+FFFD, next to the refused U+FFFE, and F4
  // 8F BF BF is the last value before the refused F4 90 80 80. The bytes of a custom part are data
  // and not text, so FF and 00 are no fault there.
  const Case cases[] = {
      {"tab, line feed, carriage return",
       [](Fixture& f) { f.doc.metadata.push_back({"Description", "a\tb\nc\rd", ""}); }},
      {"two-, three- and four-byte characters and U+FFFD",
       [](Fixture& f) { f.box().name = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82\xEF\xBF\xBD"; }},
      {"largest code point, U+10FFFF", [](Fixture& f) { f.box().partnumber = "\xF4\x8F\xBF\xBF"; }},
      {"prefix with dot, hyphen, digit and underscore start",
       [](Fixture& f) { f.doc.custom_namespaces.push_back({"_a.b-1", "urn:x"}); }},
      {"non-ASCII prefix", [](Fixture& f) { f.doc.custom_namespaces.push_back({"\xC3\xA9t", "urn:x"}); }},
      // Prefixes are case-sensitive: only the exact reserved names are refused.
      {"prefix XML in capitals", [](Fixture& f) { f.doc.custom_namespaces.push_back({"XML", "urn:x"}); }},
      {"empty prefix is not declared", [](Fixture& f) { f.doc.custom_namespaces.push_back({"", ""}); }},
      {"binary custom part data",
       [](Fixture& f) { f.doc.custom_parts.push_back({"a.bin", "", {0xFF, 0x00, 0xFE}}); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.change(f);
    EXPECT_EQ(f.Validate(), "<no InputError>") << c.what;
  }
}

// A custom part that names a part the writer makes gave a ZIP with two entries
// of that name; paths name the same part after normalization and regardless
// of ASCII letter case, as part names are compared.
TEST(ValidateTest, CustomPartsCannotNameAnotherPart) {
  struct Case {
    const char* what;
    // Brings the document into the state in which the writer makes the part in question; the loop
    // adds the clashing custom part afterwards.
    std::function<void(Fixture&)> setup;
    std::string path;
    std::string message;
  };
  // The message quotes the path as the caller spelled it, then the part's name as the writer
  // spells it. The number is fixed at 0 because each case adds a single custom part.
  const auto generated = [](const std::string& path, const std::string& part) {
    return "Custom part 0 path \"" + path + "\" names the part \"" + part +
           "\" that the writer generates";
  };
  // For parts that need no preparation: the root model, the package relationships and the content
  // types clash in the plain fixture already.
  const auto nothing = [](Fixture&) {};
  // The names depend on the document: a JPEG thumbnail takes the ending .jpeg, and a relationship
  // from /docs/a.xml makes docs/_rels/a.xml.rels, a _rels folder beside the source with .rels
  // added to its name. Backslashes count as separators, so \_rels\.rels is the package
  // relationships part.
  const Case cases[] = {
      {"root model", nothing, "3D/3dmodel.model", generated("3D/3dmodel.model", "3D/3dmodel.model")},
      {"root model, leading slash and capitals", nothing, "/3D/3DModel.MODEL",
       generated("/3D/3DModel.MODEL", "3D/3dmodel.model")},
      {"package relationships, backslashes", nothing, "\\_rels\\.rels",
       generated("\\_rels\\.rels", "_rels/.rels")},
      {"content types", nothing, "[content_types].xml",
       generated("[content_types].xml", "[Content_Types].xml")},
      {"thumbnail",
       [](Fixture& f) { f.doc.thumbnail = Thumbnail{{1}, "image/jpeg"}; },
       "Metadata/thumbnail.jpeg", generated("Metadata/thumbnail.jpeg", "Metadata/thumbnail.jpeg")},
      {"relationships of a custom relationship's source",
       [](Fixture& f) { f.doc.custom_relationships.push_back({"/docs/a.xml", "r", "t", "/x"}); },
       "docs/_rels/a.xml.rels", generated("docs/_rels/a.xml.rels", "docs/_rels/a.xml.rels")},
      {"production root relationships", [](Fixture& f) { f.doc.production.enabled = true; },
       "3D/_rels/3dmodel.model.rels",
       generated("3D/_rels/3dmodel.model.rels", "3D/_rels/3dmodel.model.rels")},
      {"object part", [](Fixture& f) { f.doc.production.enabled = true; },
       "3D/Objects/object_1.model",
       generated("3D/Objects/object_1.model", "3D/Objects/object_1.model")},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.setup(f);
    f.doc.custom_parts.push_back({c.path, "", {1}});
    EXPECT_EQ(f.Validate(), c.message) << c.what;
  }

  Fixture twice;
  twice.doc.custom_parts.push_back({"docs/a.txt", "text/plain", {1}});
  twice.doc.custom_parts.push_back({"docs/b.txt", "text/plain", {1}});
  // Without its leading slash and with case ignored this is docs/a.txt. The unrelated part in
  // between shows that each part is compared with all earlier ones and that the message names the
  // one it matches, number 0, not its neighbour.
  twice.doc.custom_parts.push_back({"/Docs/A.txt", "", {2}});
  EXPECT_EQ(twice.Validate(), "Custom part 2 path \"/Docs/A.txt\" names the same part as custom part 0");

  // Paths the writer does not make in this document stay free.
  Fixture free;
  // Production is off here and no thumbnail is set, so none of these three names is taken. A fixed
  // list of reserved names would wrongly refuse them.
  free.doc.custom_parts.push_back({"3D/_rels/3dmodel.model.rels", "", {1}});
  free.doc.custom_parts.push_back({"Metadata/thumbnail.png", "image/png", {1}});
  free.doc.custom_parts.push_back({"3D/Objects/object_1.model", "", {1}});
  EXPECT_EQ(free.Validate(), "<no InputError>");
}

TEST(ValidateTest, ThumbnailContentTypeIsExact) {
  for (const char* type : {"image/PNG", "image/png; charset=x", "image/jpg", ""}) {
    Fixture f;
    // The data is not empty, so the content type is the only thing left to refuse. Media types are
    // usually compared without regard to case, but here capitals, a parameter or the short form
    // "jpg" each fail.
    f.doc.thumbnail = Thumbnail{{1, 2}, type};
    EXPECT_EQ(f.Validate(),
              std::string("Thumbnail content_type must be \"image/png\" or \"image/jpeg\", got \"") +
                  type + "\"");
  }
}

TEST(ValidateTest, CycleMessageNamesWhereTheSearchCloses) {
  struct Case {
    const char* what;
    std::vector<Object> objects;
    std::string named;
  };
  // The object named is the one the search meets again while it is still on the path, not the one
  // it started from. In the second case the path is A, B, C and then B again, so B is named. In
  // the last, A's first child is followed to its end, B, D, E, F and back to D, before the second
  // child C, which leads back to A, is looked at; hence D and not A.
  const Case cases[] = {
      {"A -> B -> A", {ComponentObject(1, "A", {2}), ComponentObject(2, "B", {1})},
       "\"A\" (id 1)"},
      {"A -> B -> C -> B",
       {ComponentObject(1, "A", {2}), ComponentObject(2, "B", {3}), ComponentObject(3, "C", {2})},
       "\"B\" (id 2)"},
      {"search starts at the first unvisited object in document order",
       {ComponentObject(1, "X", {3}), ComponentObject(2, "Y", {1}), ComponentObject(3, "Z", {2})},
       "\"X\" (id 1)"},
      {"second child closes the cycle",
       {ComponentObject(1, "A", {2, 3}), ComponentObject(2, "B", {4}),
        ComponentObject(3, "C", {1}), ComponentObject(4, "D", {5}),
        ComponentObject(5, "E", {6}), ComponentObject(6, "F", {4})},
       "\"D\" (id 4)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.doc.objects = c.objects;
    // The cases replace the object list, and each has an object 1, so this item keeps the build
    // item check from failing before the cycle search.
    f.doc.build_items = {{1, {}, "", ""}};
    EXPECT_EQ(f.Validate(),
              "Circular component reference detected involving object " + c.named)
        << c.what;
  }
}

TEST(ValidateTest, CycleSearchMarksEveryReachedObjectVisited) {
  // Object 3 is a child but has no entry of its own, so the search must take a missing key as an
  // object without children.
  const std::unordered_map<uint32_t, std::vector<uint32_t>> graph = {{1, {2}}, {2, {3}}};
  std::unordered_map<uint32_t, detail::VisitState> states;
  const std::unordered_map<uint32_t, std::string> names = {{1, "A"}, {2, "B"}, {3, "C"}};
  detail::DetectComponentCycles(1, graph, states, names);
  // Indexing inserts a default state for an id the search did not record, so an object it never
  // reached shows up as a failed comparison.
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(states[id], detail::VisitState::Visited) << id;
}

// Objects 2..n where object k holds object k+1 and object n holds the mesh
// object 1, so the search from object 2 goes n levels deep. With `close_loop`,
// object 1 holds object 2 instead of a mesh.
Document DeepChain(Fixture& f, uint32_t n, bool close_loop) {
  // The copy still views the mesh inside the fixture, so the fixture must live as long as the
  // returned document.
  Document doc = f.doc;
  doc.objects.reserve(n);
  for (uint32_t id = 2; id <= n; ++id) {
    // With n = 3, object 2 holds 3 and object 3 holds 1. The last object closes the chain onto the
    // box, so no component points to an id that does not exist.
    doc.objects.push_back(ComponentObject(id, "o" + std::to_string(id), {id < n ? id + 1 : 1}));
  }
  if (close_loop) {
    // The mesh has to go first: an object with both mesh and components is refused before the
    // cycle search runs, and the test would see that message instead.
    doc.objects[0].mesh = {};
    doc.objects[0].components = {{2, {}}};
  }
  doc.build_items = {{2, {}, "", ""}};
  return doc;
}

TEST(ValidateTest, MillionLevelChainNeedsNoDeepStack) {
  Fixture f;
  // A search that called itself once per level would risk exhausting the call stack at this depth,
  // so it has to keep its path in memory of its own. Keep the number large, as a short chain would
  // pass either way.
  const uint32_t n = 1'000'000;
  const Document chain = DeepChain(f, n, false);
  EXPECT_NO_THROW(detail::ValidateDocument(chain));
  // The search starts at object 1, the first in the document, runs through 2 up to n and meets
  // object 1 again, so the box is the object named.
  const Document loop = DeepChain(f, n, true);
  EXPECT_EQ(InputErrorOf([&] { detail::ValidateDocument(loop); }),
            "Circular component reference detected involving object \"box\" (id 1)");
}

}  // namespace
}  // namespace ovelund_3mf
