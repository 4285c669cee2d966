// Tests of document validation: every message, the order of checks, cycles.
#include <gtest/gtest.h>

#include <functional>

#include "core/validate.hpp"
#include "core_fixtures.hpp"

namespace ovelund_3mf {
namespace {

using testing::InputErrorOf;
using testing::Tetrahedron;

// A valid document with one mesh object "box" (id 1) and one build item, whose
// mesh lives in the fixture so that tests can edit it.
struct Fixture {
  // The box in doc holds only a view of this mesh, so an edit that changes the size or storage of
  // its vectors has to be followed by Review().
  Mesh mesh = Tetrahedron();
  Document doc;

  Fixture() {
    Object box;
    box.id = 1;
    box.name = "box";
    box.mesh = mesh.View();
    doc.objects.push_back(box);
    doc.build_items.push_back({1, {}, "", ""});
  }
  // The reference points into doc.objects, so adding an object may invalidate it; call box() again
  // instead of keeping it.
  Object& box() { return doc.objects[0]; }
  // Takes the view again after an edit of mesh; without it the box would still describe the old
  // arrays.
  void Review() { box().mesh = mesh.View(); }
  // Returns the message of the InputError, or "<no InputError>" when validation passes.
  std::string Validate() {
    return InputErrorOf([&] { detail::ValidateDocument(doc); });
  }
};

// Builds an object without a mesh whose components keep the order of `children`, which the cycle
// search and the component numbers in messages depend on.
Object ComponentObject(uint32_t id, std::string name, std::vector<uint32_t> children) {
  Object o;
  o.id = id;
  o.name = std::move(name);
  for (uint32_t c : children) o.components.push_back({c, {}});
  return o;
}

TEST(ValidateTest, ValidDocumentPasses) {
  Fixture f;
  EXPECT_NO_THROW(detail::ValidateDocument(f.doc));
}

// Each case damages a valid document and compares the whole message. Cases with two faults also
// fix the order of the checks, because only the first fault is reported.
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
         // The missing build items must be reported before the box that has lost its mesh.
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
         // The triangles stay, so a mesh counts as present even with no vertices, and this
         // conflict is reported ahead of the incomplete mesh.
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
         // With three vertices the valid indices are 0 to 2. Triangles 0 and 1 pass, and triangle
         // 2 fails on index 3, so the message counts triangles from zero.
         f.mesh.vertices.resize(3);
         f.mesh.triangles = {{0, 1, 2}, {0, 2, 1}, {0, 1, 3}};
         f.Review();
       },
       "Object \"box\" triangle 2 has out-of-range vertex index"},
      {"property count",
       [](Fixture& f) {
         // The tetrahedron has four triangles, so three properties are one too few.
         f.mesh.triangle_properties.assign(3, {});
         f.Review();
       },
       "Object \"box\" triangle_properties size (3) != triangles size (4)"},
      {"property group",
       [](Fixture& f) {
         f.doc.base_material_groups.push_back({2, {{"m", {}}}});
         // Group 2 exists but has a single material. Entry 1 with its indices of 9 still passes,
         // so the first fault is the unknown group 3 in entry 2.
         f.mesh.triangle_properties = {{2, 0, 0, 0}, {2, 9, 9, 9}, {3, 0, 0, 0}, {2, 0, 0, 0}};
         f.Review();
       },
       "Object \"box\" triangle_property 2 references non-existent material group 3"},
      {"component to nowhere",
       [](Fixture& f) { f.doc.objects.push_back(ComponentObject(2, "asm", {1, 5})); },
       "Object \"asm\" component 1 references non-existent object id 5"},
      {"object group", [](Fixture& f) { f.box().pid = 4; },
       "Object \"box\" references non-existent material group id 4"},
      {"object pindex",
       [](Fixture& f) {
         f.doc.base_material_groups.push_back({2, std::vector<BaseMaterial>(5)});
         f.box().pid = 2;
         // Five materials have indices 0 to 4, so 5 is the first one out of range.
         f.box().pindex = 5;
       },
       "Object \"box\" pindex 5 out of range for material group 2 (size 5)"},
      {"self reference",
       [](Fixture& f) {
         // No build item refers to object 2, so the cycle search has to cover the whole object
         // list and not only what is built.
         f.doc.objects.push_back(ComponentObject(2, "loop", {2}));
       },
       "Circular component reference detected involving object \"loop\" (id 2)"},
      {"empty thumbnail", [](Fixture& f) { f.doc.thumbnail = Thumbnail{{}, "image/png"}; },
       "Thumbnail data is empty"},
      {"cycle before thumbnail",
       [](Fixture& f) {
         f.doc.thumbnail = Thumbnail{{}, "image/png"};
         f.doc.objects.push_back(ComponentObject(2, "loop", {2}));
       },
       "Circular component reference detected involving object \"loop\" (id 2)"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps one case's damage out of the next.
    Fixture f;
    c.damage(f);
    EXPECT_EQ(f.Validate(), c.message) << c.what;
  }
}

// Inputs close to a rejected one that must still pass, so that a check made stricter by mistake
// shows up here.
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
         f.mesh.triangle_properties.assign(4, {2, 50, 60, 70});
         f.Review();
       }},
      {"jpeg thumbnail", [](Fixture& f) { f.doc.thumbnail = Thumbnail{{1}, "image/jpeg"}; }},
      {"chain without cycle",
       [](Fixture& f) {
         f.doc.objects.push_back(ComponentObject(2, "B", {1}));
         // Object 1 is reached twice, through B and directly from A. A shared child is no cycle,
         // so the search must tell finished objects from those still on the current path.
         f.doc.objects.push_back(ComponentObject(3, "A", {2, 1}));
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.change(f);
    EXPECT_EQ(f.Validate(), "<no InputError>") << c.what;
  }
}

TEST(ValidateTest, ThumbnailContentTypeIsExact) {
  // The data is not empty, so the type is what gets refused. The comparison respects case and
  // accepts no parameters.
  for (const char* type : {"image/PNG", "image/png; charset=x", "image/jpg", ""}) {
    Fixture f;
    f.doc.thumbnail = Thumbnail{{1, 2}, type};
    EXPECT_EQ(f.Validate(),
              std::string("Thumbnail content_type must be \"image/png\" or \"image/jpeg\", got \"") +
                  type + "\"");
  }
}

// The message names the object that the closing reference points back to, not the one that holds
// the reference. In A -> B -> C -> B the search finds B still open when it follows C, so it names
// B.
TEST(ValidateTest, CycleMessageNamesWhereTheSearchCloses) {
  struct Case {
    const char* what;
    std::vector<Object> objects;
    std::string named;
  };
  // In the last case children are followed in their listed order: A goes to B, D, E and F, and F
  // points back to D. Taking C first would have closed the cycle at A instead.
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
    // Every case has an object 1, so this build item is valid and the cycle is the only fault.
    f.doc.build_items = {{1, {}, "", ""}};
    EXPECT_EQ(f.Validate(),
              "Circular component reference detected involving object " + c.named)
        << c.what;
  }
}

TEST(ValidateTest, CycleSearchMarksEveryReachedObjectVisited) {
  // Object 3 has no entry of its own in the graph, so the search must treat a missing entry as an
  // object without children and still mark it.
  const std::unordered_map<uint32_t, std::vector<uint32_t>> graph = {{1, {2}}, {2, {3}}};
  std::unordered_map<uint32_t, detail::VisitState> states;
  const std::unordered_map<uint32_t, std::string> names = {{1, "A"}, {2, "B"}, {3, "C"}};
  detail::DetectComponentCycles(1, graph, states, names);
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(states[id], detail::VisitState::Visited) << id;
}

// Objects 2..n where object k holds object k+1 and object n holds the mesh
// object 1, so the search from object 2 goes n levels deep. With `close_loop`,
// object 1 holds object 2 instead of a mesh.
Document DeepChain(Fixture& f, uint32_t n, bool close_loop) {
  Document doc = f.doc;
  doc.objects.reserve(n);
  for (uint32_t id = 2; id <= n; ++id) {
    doc.objects.push_back(ComponentObject(id, "o" + std::to_string(id), {id < n ? id + 1 : 1}));
  }
  if (close_loop) {
    // The mesh has to go first, because an object with both mesh and components is rejected before
    // any cycle is looked for.
    doc.objects[0].mesh = {};
    doc.objects[0].components = {{2, {}}};
  }
  doc.build_items = {{2, {}, "", ""}};
  return doc;
}

// A search that called itself once per level could exhaust the call stack at this depth, so this
// test guards against a recursive rewrite.
TEST(ValidateTest, MillionLevelChainNeedsNoDeepStack) {
  Fixture f;
  const uint32_t n = 1'000'000;
  const Document chain = DeepChain(f, n, false);
  EXPECT_NO_THROW(detail::ValidateDocument(chain));
  // The box comes first in document order, so the search starts there, runs through all the other
  // objects and closes at the box, which the message names.
  const Document loop = DeepChain(f, n, true);
  EXPECT_EQ(InputErrorOf([&] { detail::ValidateDocument(loop); }),
            "Circular component reference detected involving object \"box\" (id 1)");
}

}  // namespace
}  // namespace ovelund_3mf
