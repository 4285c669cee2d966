// Tests of the build's placement: build items and components resolved into placed meshes, and their merge.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "ovelund_3mf/build_placement.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf {
namespace {

using testing::InputErrorOf;

// A document written record by record, so that it may hold what the builder
// refuses (missing objects, cycles); the scene owns the meshes its objects view.
class Scene {
 public:
  // Inside this class the name Mesh means this method, so the type is written with its namespace.
  // The view is taken from the stored element, not from the parameter, which has been moved from
  // and dies on return.
  Scene& Mesh(uint32_t id, ovelund_3mf::Mesh mesh) {
    meshes_.push_back(std::move(mesh));
    Object object;
    object.id = id;
    object.mesh = meshes_.back().View();
    doc.objects.push_back(object);
    return *this;
  }

  // Component ids are recorded unchecked, so an object may name itself, one added later or one
  // never added; they are resolved only when the build is placed.
  Scene& Components(uint32_t id, std::vector<Component> components) {
    Object object;
    object.id = id;
    object.components = std::move(components);
    doc.objects.push_back(object);
    return *this;
  }

  // Call order is build order, and error messages count from 0: the second Item call is "build
  // item 1".
  Scene& Item(uint32_t id, Transform transform = {}) {
    doc.build_items.push_back({id, transform, "", ""});
    return *this;
  }

  // Returns the first object with this id, or null. The pointer is into doc.objects, so a later
  // Mesh or Components call may invalidate it by growing the vector.
  const Object* ObjectOf(uint32_t id) const {
    for (const Object& object : doc.objects) {
      if (object.id == id) return &object;
    }
    return nullptr;
  }

  Document doc;

 private:
  // Owns the meshes that the objects in doc view, so the scene must outlive every use of doc.
  std::vector<ovelund_3mf::Mesh> meshes_;
};

// Uniform scale about the origin: only the diagonal of the 3 x 3 part changes, and the rest keeps
// the identity's values.
Transform Scale(float s) {
  Transform t;
  t.m[0] = t.m[4] = t.m[8] = s;
  return t;
}

// (object id, placement) of each placed object.
std::vector<std::pair<uint32_t, Transform>> Placed(const Document& doc) {
  // Ids replace the object pointers so that expected lists can be written as plain values.
  std::vector<std::pair<uint32_t, Transform>> out;
  for (const PlacedObject& p : PlaceBuild(doc)) out.emplace_back(p.object->id, p.placement);
  return out;
}

// Translations commute, so the first placement shows only that all three levels are added up: (1,
// 0, 0) + (0, 2, 0) + (0, 0, 3). The cases with Scale pin the order.
TEST(PlaceBuild, NestedComponentsComposeInnermostFirst) {
  Scene s;
  s.Mesh(1, testing::Tetrahedron())
      .Components(2, {{1, Transform::Translation(1, 0, 0)}})
      .Components(3, {{2, Transform::Translation(0, 2, 0)}, {1, Scale(2)}})
      .Item(3, Transform::Translation(0, 0, 3));
  const std::vector<PlacedObject> placed = PlaceBuild(s.doc);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].object, s.ObjectOf(1)) << "the pointers are into the document's objects";
  EXPECT_EQ(placed[0].placement, Transform::Translation(1, 2, 3));
  EXPECT_EQ(placed[1].placement, Scale(2).Then(Transform::Translation(0, 0, 3)));
  // A component placed by a scaled object: its translation is scaled too.
  Scene scaled;
  scaled.Mesh(1, testing::Tetrahedron()).Components(2, {{1, Transform::Translation(1, 0, 0)}}).Item(2, Scale(2));
  EXPECT_EQ(Placed(scaled.doc), (std::vector<std::pair<uint32_t, Transform>>{
                                    {1, Transform::Translation(1, 0, 0).Then(Scale(2))}}));
  // The origin moves to (1, 0, 0) and is then doubled to (2, 0, 0); the opposite order would leave
  // it at (1, 0, 0).
  EXPECT_EQ(PlaceBuild(scaled.doc)[0].placement.Apply({0, 0, 0}), (Vec3f{2, 0, 0}));
}

TEST(PlaceBuild, ObjectsPlacedTwiceAppearTwiceInBuildOrder) {
  Scene s;
  s.Mesh(1, testing::Tetrahedron())
      .Mesh(2, testing::OneTriangle())
      .Components(3, {{1, Transform::Translation(5, 0, 0)}, {2, {}}, {1, Transform::Translation(6, 0, 0)}})
      .Item(2, Transform::Translation(0, 1, 0))
      .Item(3)
      .Item(2);
  // Item 3 expands where it stands, its components in their listed order, so three items give five
  // placements.
  const std::vector<std::pair<uint32_t, Transform>> expected = {
      {2, Transform::Translation(0, 1, 0)},
      {1, Transform::Translation(5, 0, 0)},
      {2, Transform{}},
      {1, Transform::Translation(6, 0, 0)},
      {2, Transform{}},
  };
  EXPECT_EQ(Placed(s.doc), expected);
}

TEST(PlaceBuild, EmptyBuildPlacesNothing) {
  Scene s;
  // The object is in the document, but no build item names it, so it is not placed.
  s.Mesh(1, testing::Tetrahedron());
  EXPECT_TRUE(PlaceBuild(s.doc).empty());
  const Mesh merged = MergeBuild(s.doc);
  EXPECT_TRUE(merged.vertices.empty() && merged.triangles.empty());
  EXPECT_TRUE(PlaceBuild(Document{}).empty());
}

TEST(PlaceBuild, MissingObjectsAndCyclesAreRefusedByTheirIds) {
  struct Case {
    const char* name;
    Scene scene;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"build item", Scene{}, "build item 1 places object 9, which the document lacks"});
  cases.back().scene.Mesh(1, testing::Tetrahedron()).Item(1).Item(9);
  cases.push_back({"component", Scene{}, "component 1 of object 2 places object 7, which the document lacks"});
  cases.back().scene.Mesh(1, testing::Tetrahedron()).Components(2, {{1, {}}, {7, {}}}).Item(2);
  // The walk enters through object 4, yet the message gives just the loop, from the repeated
  // object 2 back to itself.
  cases.push_back({"cycle", Scene{}, "object 2 contains itself through its components (2 -> 3 -> 2)"});
  cases.back().scene.Mesh(1, testing::Tetrahedron()).Components(4, {{2, {}}}).Components(2, {{1, {}}, {3, {}}})
      .Components(3, {{2, {}}}).Item(4);
  cases.push_back({"itself", Scene{}, "object 5 contains itself through its components (5 -> 5)"});
  cases.back().scene.Components(5, {{5, {}}}).Item(5);
  for (const Case& c : cases) {
    EXPECT_EQ(InputErrorOf([&] { PlaceBuild(c.scene.doc); }), c.message) << c.name;
    EXPECT_EQ(InputErrorOf([&] { MergeBuild(c.scene.doc); }), c.message) << c.name;
  }
}

TEST(PlaceBuild, AnObjectReachedTwiceWithoutACycleIsNoCycle) {
  // 3 places 2 twice, and 2 places 1: a diamond, not a cycle.
  Scene s;
  s.Mesh(1, testing::OneTriangle()).Components(2, {{1, {}}}).Components(3, {{2, {}}, {2, {}}}).Item(3).Item(2);
  // Object 1 is reached twice through item 3 and once through item 2. Treating any object seen
  // before as a cycle would refuse this document.
  EXPECT_EQ(PlaceBuild(s.doc).size(), 3u);
}

TEST(PlaceBuild, AnyNestingDepthIsSafe) {
  // A chain of 200000 component objects, deeper than a recursive walk's stack allows.
  constexpr uint32_t kDepth = 200000;
  Scene s;
  s.Mesh(1, testing::OneTriangle());
  for (uint32_t id = 2; id <= kDepth; ++id) s.Components(id, {{id - 1, Transform::Translation(1, 0, 0)}});
  s.Item(kDepth);
  const std::vector<PlacedObject> placed = PlaceBuild(s.doc);
  ASSERT_EQ(placed.size(), 1u);
  // Ids 2 to kDepth each add one step, 199999 in all. Whole numbers of this size are exact in
  // float, so exact comparison holds.
  EXPECT_EQ(placed[0].placement, Transform::Translation(kDepth - 1, 0, 0));
}

TEST(MergeBuild, MovesVerticesAndShiftsIndicesPastEarlierObjects) {
  Scene s;
  Mesh coloured = testing::OneTriangle();
  coloured.triangle_properties = {{7, 0, 0, 0}};
  s.Mesh(1, testing::Tetrahedron())
      .Mesh(2, coloured)
      .Components(3, {{2, Transform::Translation(0, 0, 5)}})
      .Item(2, Transform::Translation(10, 0, 0))
      .Item(1, Scale(2))
      .Item(3, Transform::Translation(0, 1, 0));
  const Mesh merged = MergeBuild(s.doc);
  const std::vector<Vec3f> vertices = {{10, 0, 0}, {11, 0, 0}, {10, 1, 0},               // 2 moved
                                       {0, 0, 0},  {2, 0, 0},  {0, 2, 0}, {0, 0, 2},     // 1 scaled
                                       {0, 1, 5},  {1, 1, 5},  {0, 2, 5}};               // 2 through 3
  // Index offsets are the vertex counts placed so far: 0, then 3, then 3 + 4 = 7. The
  // tetrahedron's (0, 2, 1) becomes (3, 5, 4).
  const std::vector<IndexTriangle> triangles = {{0, 1, 2}, {3, 5, 4}, {3, 4, 6}, {4, 5, 6}, {3, 6, 5}, {7, 8, 9}};
  EXPECT_EQ(merged.vertices, vertices);
  EXPECT_EQ(merged.triangles, triangles);
  // Object 2 has triangle properties, but the merged mesh carries none.
  EXPECT_TRUE(merged.triangle_properties.empty());
}

// Row-vector composition and application in doubles, written out here as
// the reference for nested placements.
using Doubles = std::array<double, 12>;
// Applies a first, then b. Entries 0 to 8 are the 3 x 3 part by rows and 9 to 11 the translation,
// so only row 3 adds b's translation. Translation (1, 0, 0) followed by a scale of 2 gives out[9]
// = 0 + 1 * 2 = 2.
Doubles Compose(const Doubles& a, const Doubles& b) {
  Doubles out{};
  for (size_t row = 0; row < 4; ++row) {
    for (size_t col = 0; col < 3; ++col) {
      out[3 * row + col] = (row == 3 ? b[9 + col] : 0.0) + a[3 * row] * b[col] + a[3 * row + 1] * b[3 + col] +
                           a[3 * row + 2] * b[6 + col];
    }
  }
  return out;
}
// Widening float to double is exact, so no rounding enters before the composition.
Doubles Exact(const Transform& t) {
  Doubles d{};
  for (size_t i = 0; i < 12; ++i) d[i] = t.m[i];
  return d;
}

TEST(MergeBuild, NestedPlacementsAreRoundedOnce) {
  // A rotation about z with a translation; its sines and cosines make products that floats must
  // round.
  const auto turn = [](double angle, float tx) {
    Transform t;
    t.m = {float(std::cos(angle)), float(std::sin(angle)), 0, float(-std::sin(angle)), float(std::cos(angle)), 0,
           0, 0, 1, tx, 0.1f, 0};
    return t;
  };
  const Transform inner = turn(0.3, 1.1f), middle = turn(0.7, -2.3f), outer = turn(1.9, 0.7f);
  Scene s;
  s.Mesh(1, testing::Tetrahedron()).Components(2, {{1, inner}}).Components(3, {{2, middle}}).Item(3, outer);
  const Doubles exact = Compose(Compose(Exact(inner), Exact(middle)), Exact(outer));
  Transform rounded;
  for (size_t i = 0; i < 12; ++i) rounded.m[i] = static_cast<float>(exact[i]);
  EXPECT_EQ(PlaceBuild(s.doc).at(0).placement, rounded);
  // Guards the fixture: if rounding at each level gave the same floats, the check above would
  // prove nothing.
  EXPECT_NE(inner.Then(middle).Then(outer), rounded) << "the fixture tells one rounding from one per level";
  const Mesh merged = MergeBuild(s.doc);
  const Mesh tetra = testing::Tetrahedron();
  ASSERT_EQ(merged.vertices.size(), tetra.vertices.size());
  for (size_t v = 0; v < tetra.vertices.size(); ++v) {
    const Vec3f p = tetra.vertices[v];
    // Uses the unrounded double matrix, so each coordinate is rounded once, at the end. Going
    // through the rounded placement could differ in the last bit.
    const auto axis = [&](size_t col) {
      return static_cast<float>(p.x * exact[col] + p.y * exact[3 + col] + p.z * exact[6 + col] + exact[9 + col]);
    };
    EXPECT_EQ(merged.vertices[v], (Vec3f{axis(0), axis(1), axis(2)})) << "vertex " << v;
  }
}

TEST(MergeBuild, RefusesMoreVerticesThanUint32IndicesReach) {
  // 2^16 vertices placed 2^16 + 1 times: 2^32 + 2^16 vertices.
  Mesh big;
  big.vertices.resize(size_t{1} << 16);
  big.triangles = {{0, 1, 2}};
  Scene many_items;
  many_items.Mesh(1, std::move(big));
  // The bound is inclusive, giving 65537 items: 65537 * 65536 = 4295032832, just past the limit of
  // 2^32.
  for (uint32_t i = 0; i <= (uint32_t{1} << 16); ++i) many_items.Item(1);
  // 40 objects each placing the next twice: a tetrahedron 2^40 times from a
  // few records, refused before any place is gone through.
  Scene doubling;
  doubling.Mesh(1, testing::Tetrahedron());
  // Ids 2 to 41 double the count 40 times: 4 * 2^40 = 4398046511104 vertices.
  for (uint32_t id = 2; id <= 41; ++id) doubling.Components(id, {{id - 1, {}}, {id - 1, Transform::Translation(1, 0, 0)}});
  doubling.Item(41);
  // Nested far past any uint64 count: the count saturates.
  Scene saturated;
  saturated.Mesh(1, testing::Tetrahedron());
  // Tripling 4 vertices passes 2^64 at the 40th of these 79 levels, so the message can give no
  // exact count.
  for (uint32_t id = 2; id <= 80; ++id) saturated.Components(id, {{id - 1, {}}, {id - 1, {}}, {id - 1, {}}});
  saturated.Item(80);
  const std::vector<std::pair<const Scene*, std::string>> cases = {
      {&many_items, "4295032832"}, {&doubling, "4398046511104"}, {&saturated, "more than 2^64"}};
  for (const auto& [scene, count] : cases) {
    const std::string message = "the build places " + count + " vertices, more than uint32 indices reach (4294967296)";
    EXPECT_EQ(InputErrorOf([&] { MergeBuild(scene->doc); }), message);
    // PlaceBuild returns no vertices, yet it must refuse the same builds with the same message.
    EXPECT_EQ(InputErrorOf([&] { PlaceBuild(scene->doc); }), message);
  }
}

}  // namespace
}  // namespace ovelund_3mf
