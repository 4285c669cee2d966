// Tests of DocumentBuilder: ids, per-object setters, package content, Build(), copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <optional>
#include <set>

#include "core_fixtures.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/write.hpp"

namespace ovelund_3mf::detail {

// Where the builder keeps a pending object, for the relocation test.
struct BuilderAccess {
  // Returns a reference into the builder's own storage, not a copy, so its address can be compared
  // between calls. It is only good until the stored objects move again.
  static const Object& Find(DocumentBuilder& b, uint32_t id) { return b.FindObjectById(id); }
};

}  // namespace ovelund_3mf::detail

namespace ovelund_3mf {
namespace {

using testing::InputErrorOf;
using testing::Tetrahedron;

// The URI expected under prefix "p" once EnableProduction has declared it.
constexpr const char* kProductionUri =
    "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";

// Meshes, material groups, assemblies and colour groups all draw on the same counter, so the exact
// ids below depend on the order of the five calls.
TEST(BuilderTest, IdsComeFromOneCounterInCallOrder) {
  DocumentBuilder b;
  EXPECT_EQ(b.AddMeshObject("mesh", Tetrahedron()), 1u);
  EXPECT_EQ(b.AddBaseMaterialGroup({{"red", {255, 0, 0, 255}}}), 2u);
  EXPECT_EQ(b.AddComponentObject("assembly", {{1, {}}}), 3u);
  EXPECT_EQ(b.AddColorGroup({Color{255, 0, 0, 255}, Color{}}), 4u);
  // The last two arguments name colour group 4 and index 1 in it, its second colour. Both refer to
  // the group added one line earlier.
  EXPECT_EQ(b.AddMeshObject("painted", Tetrahedron(), 4u, 1u), 5u);
  b.AddBuildItem(5);
  const Document doc = b.Build();
  ASSERT_EQ(doc.color_groups.size(), 1u);
  EXPECT_EQ(doc.color_groups[0].id, 4u);
  EXPECT_EQ(doc.color_groups[0].colors, (std::vector<Color>{Color{255, 0, 0, 255}, Color{}}));
}

// A rejected call must throw before it advances the counter. Three adds fail here, and the first
// successful one still gets id 1.
TEST(BuilderTest, FailedAddsUseNoId) {
  DocumentBuilder b;
  EXPECT_EQ(InputErrorOf([&] { b.AddComponentObject("empty", {}); }),
            "Component object must have at least one component");
  EXPECT_EQ(InputErrorOf([&] { b.AddBaseMaterialGroup({}); }),
            "BaseMaterialGroup must not be empty");
  EXPECT_EQ(InputErrorOf([&] { b.AddColorGroup({}); }), "ColorGroup must not be empty");
  EXPECT_EQ(b.AddMeshObject("first", Tetrahedron()), 1u);
}

// A material group has a valid id from the shared counter but is not an object, so each setter
// must treat that id as unknown.
TEST(BuilderTest, PerObjectSettersAddressObjectsOnly) {
  DocumentBuilder b;
  const uint32_t mesh = b.AddMeshObject("a", Tetrahedron());
  const uint32_t group = b.AddBaseMaterialGroup({{"m", {}}});
  // This mesh takes id 3 but sits at position 1 among the objects, because the group used id 2. A
  // lookup that took id - 1 as the position would find this mesh for the group's id instead of
  // failing.
  b.AddMeshObject("b", Tetrahedron());
  const std::string group_message = "No object with id " + std::to_string(group);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"type", [&] { b.SetObjectType(group, ObjectType::Support); }},
      {"partnumber", [&] { b.SetPartNumber(group, "x"); }},
      {"component transform", [&] { b.SetComponentTransform(group, {}); }},
      {"uuid", [&] { b.SetObjectUUID(group, "u"); }},
      {"metadata", [&] { b.AddObjectMetadata(group, "n", "v"); }},
  };
  for (const auto& [what, call] : calls) EXPECT_EQ(InputErrorOf(call), group_message) << what;
  // An id that was never handed out gives the same message as the id of a group.
  EXPECT_EQ(InputErrorOf([&] { b.SetObjectType(99, ObjectType::Model); }),
            "No object with id 99");

  // Each setter returns the builder, which is what lets the calls chain.
  b.SetObjectType(mesh, ObjectType::Support)
      .SetPartNumber(mesh, "PN-1")
      .SetComponentTransform(mesh, Transform::Translation(1, 2, 3))
      .SetObjectUUID(mesh, "uuid-1")
      .AddObjectMetadata(mesh, "Title", "Part", "xs:string")
      .AddBuildItem(mesh);
  const Document doc = b.Build();
  const Object& o = doc.objects[0];
  EXPECT_EQ(o.type, ObjectType::Support);
  EXPECT_EQ(o.partnumber, "PN-1");
  EXPECT_EQ(o.component_transform, Transform::Translation(1, 2, 3));
  EXPECT_EQ(o.uuid, "uuid-1");
  ASSERT_EQ(o.metadata.size(), 1u);
  EXPECT_EQ(o.metadata[0].type, "xs:string");
}

// Face and vertex colours become a colour group of the distinct colours, in
// order of first use, and triangle properties that name it.
TEST(BuilderTest, FaceAndVertexColorsBecomeAColorGroup) {
  // Blue is half transparent, so its alpha must also survive the trip into the colour group.
  const Color red{255, 0, 0, 255}, blue{0, 0, 255, 128}, green{0, 255, 0, 255};
  DocumentBuilder b;
  const uint32_t faces = b.AddMeshObject("faces", Tetrahedron());
  const uint32_t corners = b.AddMeshObject("corners", Tetrahedron());
  // Blue comes first, so it gets index 0 and red gets index 1, although blue is used again later.
  const std::vector<Color> face_colors = {blue, red, blue, blue};
  // The setter returns the id of the colour group it creates. The two meshes hold ids 1 and 2, so
  // this group is 3 and the next one is 4.
  EXPECT_EQ(b.SetFaceColors(faces, face_colors), 3u);
  // Vertex i of the tetrahedron: red, green, red, blue.
  EXPECT_EQ(b.SetVertexColors(corners, std::vector<Color>{red, green, red, blue}), 4u);
  b.AddBuildItem(faces).AddBuildItem(corners);
  const Document doc = b.Build();
  ASSERT_EQ(doc.color_groups.size(), 2u);
  EXPECT_EQ(doc.color_groups[0].colors, (std::vector<Color>{blue, red}));
  EXPECT_EQ(doc.color_groups[1].colors, (std::vector<Color>{red, green, blue}));
  // The properties are copied out of the mesh view into a vector so that they can be compared as a
  // whole.
  const std::vector<TriangleProperty> face_properties(doc.objects[0].mesh.triangle_properties.begin(),
                                                      doc.objects[0].mesh.triangle_properties.end());
  // Each entry holds the group id and then one colour index per corner. A face has a single
  // colour, so its three indices are equal: the red second face gives {3, 1, 1, 1}.
  EXPECT_EQ(face_properties, (std::vector<TriangleProperty>{{3, 0, 0, 0}, {3, 1, 1, 1}, {3, 0, 0, 0}, {3, 0, 0, 0}}));
  const MeshView& mesh = doc.objects[1].mesh;
  ASSERT_EQ(mesh.triangle_properties.size(), mesh.triangles.size());
  // Maps each vertex to its place in the group {red, green, blue}. Vertices 0 and 2 are both red
  // and share index 0.
  const uint32_t index_of_vertex[] = {0, 1, 0, 2};
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    const IndexTriangle& v = mesh.triangles[t];
    // Corner order must be kept: a triangle with vertices 0, 1, 3 would expect {4, 0, 1, 2}.
    EXPECT_EQ(mesh.triangle_properties[t],
              (TriangleProperty{4, index_of_vertex[v.v1], index_of_vertex[v.v2], index_of_vertex[v.v3]}))
        << "triangle " << t;
  }
  // A copy of the document keeps its own properties.
  const Document copy = doc;
  // Different addresses with equal content show that the copied view was pointed at the copy's own
  // storage. A view left on the source would dangle once the source is destroyed.
  EXPECT_NE(copy.objects[1].mesh.triangle_properties.data(), mesh.triangle_properties.data());
  EXPECT_EQ(copy.objects[1].mesh.triangle_properties[0], mesh.triangle_properties[0]);
}

// One colour everywhere is the object's colour, not a property per triangle.
TEST(BuilderTest, OneFaceColorIsTheObjectColor) {
  const Color grey{128, 128, 128, 255};
  DocumentBuilder b;
  const uint32_t id = b.AddMeshObject("grey", Tetrahedron());
  // These properties name group 9, which does not exist. Setting a uniform colour afterwards has
  // to drop them, as the empty list checked at the end shows.
  b.SetTriangleProperties(id, std::vector<TriangleProperty>(4, {9, 0, 0, 0}));
  // Even a single colour gets a group with its own id, here 2, and the object then refers to index
  // 0 in it.
  EXPECT_EQ(b.SetVertexColors(id, std::vector<Color>(4, grey)), 2u);
  b.AddBuildItem(id);
  const Document doc = b.Build();
  EXPECT_EQ(doc.color_groups.at(0).colors, std::vector<Color>{grey});
  EXPECT_EQ(doc.objects[0].pid, 2u);
  EXPECT_EQ(doc.objects[0].pindex, 0u);
  EXPECT_TRUE(doc.objects[0].mesh.triangle_properties.empty());
}

TEST(BuilderTest, ColorSettersRefuseAndChangeNothing) {
  DocumentBuilder b;
  const uint32_t mesh = b.AddMeshObject("tetra", Tetrahedron());
  const uint32_t assembly = b.AddComponentObject("asm", {{mesh, {}}});
  // One colour short of the tetrahedron's four triangles.
  const std::vector<Color> three(3);
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { b.SetFaceColors(mesh, three); },
       "SetFaceColors: object \"tetra\" has 4 triangles but 3 colours were given"},
      {[&] { b.SetVertexColors(mesh, std::vector<Color>(5)); },
       "SetVertexColors: object \"tetra\" has 4 vertices but 5 colours were given"},
      {[&] { b.SetTriangleProperties(mesh, std::vector<TriangleProperty>(2)); },
       "SetTriangleProperties: object \"tetra\" has 4 triangles but 2 properties were given"},
      {[&] { b.SetFaceColors(assembly, three); }, "SetFaceColors: object \"asm\" (id 2) has no mesh"},
      {[&] { b.SetFaceColors(9, three); }, "No object with id 9"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(InputErrorOf(call), message);
  // No id was taken and no group added.
  EXPECT_EQ(b.AddColorGroup({Color{}}), 3u);
  // The refused calls must leave the mesh usable: a list of the right length, naming the group
  // just added, is still accepted.
  b.SetTriangleProperties(mesh, std::vector<TriangleProperty>(4, {3, 0, 0, 0}));
  b.AddBuildItem(assembly);
  const Document doc = b.Build();
  EXPECT_EQ(doc.color_groups.size(), 1u);
  EXPECT_EQ(doc.objects[0].mesh.triangle_properties.size(), 4u);
}

TEST(BuilderTest, BuildConsumesTheBuilder) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("a", Tetrahedron()));
  const Document doc = b.Build();
  EXPECT_EQ(doc.objects.size(), 1u);
  const std::string consumed = "Builder already consumed by Build()";
  // After Build(), a second Build() as well as setters and adders are refused, rather than working
  // on an emptied builder.
  EXPECT_EQ(InputErrorOf([&] { b.Build(); }), consumed);
  EXPECT_EQ(InputErrorOf([&] { b.SetUnit(Unit::Inch); }), consumed);
  EXPECT_EQ(InputErrorOf([&] { b.AddMeshObject("b", Tetrahedron()); }), consumed);
  EXPECT_EQ(InputErrorOf([&] { b.AddBuildItem(1); }), consumed);
}

TEST(BuilderTest, FailedBuildStillConsumes) {
  DocumentBuilder b;
  b.AddMeshObject("a", Tetrahedron());
  // AddBuildItem accepts an unknown id without complaint; the reference is only resolved in
  // Build().
  b.AddBuildItem(7);
  EXPECT_EQ(InputErrorOf([&] { b.Build(); }), "BuildItem references non-existent object id 7");
  // The second call reports consumption, not the bad id again, so a failed Build() cannot be
  // corrected and retried on the same builder.
  EXPECT_EQ(InputErrorOf([&] { b.Build(); }), "Builder already consumed by Build()");
}

TEST(BuilderTest, ForwardReferencesResolveAtBuild) {
  DocumentBuilder b;
  // Id 2 does not exist yet. The reference holds only because the next add takes exactly that id.
  const uint32_t assembly = b.AddComponentObject("assembly", {{2, {}}});
  b.AddBuildItem(assembly);
  EXPECT_EQ(b.AddMeshObject("part", Tetrahedron()), 2u);
  EXPECT_NO_THROW(b.Build());
}

TEST(BuilderTest, OwnedMeshOutlivesTheBuilder) {
  // Declared outside the block so that it is still alive after the builder is destroyed.
  Document doc;
  {
    DocumentBuilder b;
    Mesh mesh = Tetrahedron();
    // Moving a vector hands over its heap buffer, so this address stays the same if the mesh is
    // moved all the way into the document and never copied.
    const Vec3f* storage = mesh.vertices.data();
    b.AddBuildItem(b.AddMeshObject("a", std::move(mesh)));
    doc = b.Build();
    EXPECT_EQ(doc.objects[0].mesh.vertices.data(), storage);
  }
  // Moving the document must also keep its views valid: they point into the vertex buffers of
  // owned_meshes, whose addresses do not change when the vectors are moved.
  Document moved = std::move(doc);
  ASSERT_EQ(moved.objects[0].mesh.vertices.size(), 4u);
  EXPECT_EQ(moved.objects[0].mesh.vertices[3], (Vec3f{0, 0, 1}));
  EXPECT_EQ(moved.objects[0].mesh.vertices.data(), moved.owned_meshes[0].vertices.data());
}

TEST(BuilderTest, ViewObjectsReadTheCallersArraysAtUseTime) {
  Mesh mine = Tetrahedron();
  DocumentBuilder b;
  // Passing a view stores only references to the caller's arrays, so `mine` has to outlive the
  // document.
  b.AddBuildItem(b.AddMeshObject("view", mine.View()));
  const Document doc = b.Build();
  EXPECT_TRUE(doc.owned_meshes.empty());
  // A write made after Build() shows through the document, which proves that no copy was taken.
  mine.vertices[0].x = 42;
  EXPECT_EQ(doc.objects[0].mesh.vertices[0].x, 42);
}

TEST(BuilderTest, NamespacesReplaceByPrefix) {
  DocumentBuilder b;
  // The second "x" overwrites the URI in the existing entry, so "x" stays ahead of "y" instead of
  // moving to the end.
  b.AddNamespace("x", "u1").AddNamespace("y", "v").AddNamespace("x", "u2");
  b.AddBuildItem(b.AddMeshObject("a", Tetrahedron()));
  const Document doc = b.Build();
  ASSERT_EQ(doc.custom_namespaces.size(), 2u);
  EXPECT_EQ(doc.custom_namespaces[0].prefix, "x");
  EXPECT_EQ(doc.custom_namespaces[0].uri, "u2");
}

TEST(BuilderTest, EnableProductionDeclaresPrefixOnce) {
  struct Case {
    const char* what;
    bool declare_p_first;
    int enable_calls;
    std::string expected_uri;
  };
  const Case cases[] = {
      {"once", false, 1, kProductionUri},
      {"twice", false, 2, kProductionUri},
      {"caller's p kept", true, 1, "urn:mine"},
  };
  for (const Case& c : cases) {
    DocumentBuilder b;
    if (c.declare_p_first) b.AddNamespace("p", "urn:mine");
    // Each call passes a different translation, so the stored transform tells which call won. With
    // two calls the last one leaves Translation(1, 0, 0), while the prefix is still declared just
    // once.
    for (int i = 0; i < c.enable_calls; ++i) b.EnableProduction(Transform::Translation(i, 0, 0));
    b.AddBuildItem(b.AddMeshObject("a", Tetrahedron()));
    const Document doc = b.Build();
    ASSERT_EQ(doc.custom_namespaces.size(), 1u) << c.what;
    EXPECT_EQ(doc.custom_namespaces[0].prefix, "p") << c.what;
    EXPECT_EQ(doc.custom_namespaces[0].uri, c.expected_uri) << c.what;
    EXPECT_TRUE(doc.production.enabled);
    EXPECT_EQ(doc.production.assembly_build_transform,
              Transform::Translation(static_cast<float>(c.enable_calls - 1), 0, 0));
  }
}

TEST(BuilderTest, PackageContentIsStored) {
  DocumentBuilder b;
  // Metadata with a repeated name accumulates, so both titles are kept, whereas a second thumbnail
  // replaces the first.
  b.SetUnit(Unit::Inch).SetLanguage("").AddMetadata("Title", "T").AddMetadata("Title", "T2");
  b.SetThumbnail({1}, "image/jpeg").SetThumbnail({2, 3}, "image/png");
  b.AddCustomPart({"docs/a.txt", "text/plain", {'a'}});
  b.AddCustomRelationship({"", "r1", "type", "/docs/a.txt"});
  b.AddCustomContentType({"txt", "text/plain"});
  b.SetProductionMergeObjects(true).AddExternalModelMetadata("Designer", "me");
  b.AddBuildItem(b.AddMeshObject("a", Tetrahedron()), {}, "item-pn", "item-uuid");
  const Document doc = b.Build();
  EXPECT_EQ(doc.unit, Unit::Inch);
  EXPECT_EQ(doc.language, "");
  EXPECT_EQ(doc.metadata.size(), 2u);
  ASSERT_TRUE(doc.thumbnail.has_value());
  EXPECT_EQ(doc.thumbnail->data, (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(doc.custom_parts.size(), 1u);
  EXPECT_EQ(doc.custom_relationships.size(), 1u);
  EXPECT_EQ(doc.custom_content_types.size(), 1u);
  // Setting the merge flag and external metadata stores them but does not switch production on.
  EXPECT_FALSE(doc.production.enabled);
  EXPECT_TRUE(doc.production.merge_objects);
  EXPECT_EQ(doc.production.external_model_metadata.size(), 1u);
  EXPECT_EQ(doc.build_items[0].partnumber, "item-pn");
  EXPECT_EQ(doc.build_items[0].uuid, "item-uuid");
}

TEST(BuilderTest, ThumbnailIsCheckedAtBuild) {
  DocumentBuilder b;
  // The setter takes empty data without an error; the check happens in Build().
  b.SetThumbnail({}, "text/plain");
  b.AddBuildItem(b.AddMeshObject("a", Tetrahedron()));
  EXPECT_EQ(InputErrorOf([&] { b.Build(); }), "Thumbnail data is empty");
}

TEST(BuilderTest, AddingObjectsMovesTheStoredObjectsRarely) {
  // Each relocation of the pending objects moves all of them; growing the
  // storage one object at a time makes adding n objects cost n^2.
  constexpr int kObjects = 20'000;
  // The view objects added below point into this mesh, so it must live as long as the document.
  const Mesh shared = Tetrahedron();
  DocumentBuilder b;
  const uint32_t first = b.AddMeshObject("first", Tetrahedron());
  // Seeded with the first object's current address, so only later moves are counted.
  std::set<const Object*> places{&detail::BuilderAccess::Find(b, first)};
  int relocations = 0;
  for (int i = 1; i < kObjects; ++i) {
    // Every pass adds exactly one object, rotating through view, assembly and owned mesh, so that
    // each way of adding is held to the same growth limit.
    switch (i % 3) {
      case 0: b.AddMeshObject("owned", Tetrahedron()); break;
      case 1: b.AddMeshObject("view", shared.View()); break;
      default: b.AddComponentObject("assembly", {{first, {}}}); break;
    }
    // insert() reports true only for an address not seen before. A move back to an earlier address
    // goes uncounted, so the count is a lower bound.
    if (places.insert(&detail::BuilderAccess::Find(b, first)).second) ++relocations;
  }
  // Growth by doubling reaches 20,000 objects in about 15 moves and growth by half in roughly 25,
  // so 64 leaves room for any geometric factor while ruling out growth by a fixed small step.
  EXPECT_LT(relocations, 64);
  b.AddBuildItem(first);
  const Document doc = b.Build();
  ASSERT_EQ(doc.objects.size(), static_cast<size_t>(kObjects));
  EXPECT_EQ(doc.objects.back().id, static_cast<uint32_t>(kObjects));
  // Every third object owns its mesh; each view points into the document's storage.
  for (size_t i = 0; i < doc.owned_meshes.size(); ++i) {
    // Owned meshes were added as object 0 and then whenever i was a multiple of 3, so owned mesh 2
    // belongs to object 6.
    EXPECT_EQ(doc.objects[3 * i].mesh.vertices.data(),
              doc.owned_meshes[i].vertices.data());
  }
}

TEST(DocumentCopyTest, CopiedBuilderBuildsADocumentOfItsOwn) {
  const std::pair<const char*, std::function<DocumentBuilder(const DocumentBuilder&)>> ways[] = {
      {"copy construction", [](const DocumentBuilder& source) { return DocumentBuilder(source); }},
      {"copy assignment",
       [](const DocumentBuilder& source) {
         DocumentBuilder target;
         // Gives the target content of its own, which assignment must discard. If it survived, the
         // document would hold two owned meshes instead of one.
         target.AddMeshObject("replaced", Tetrahedron());
         target = source;
         return target;
       }},
  };
  for (const auto& [way, copy_of] : ways) {
    // Held in an optional so that the source can be destroyed at a chosen point, before the copy
    // is built.
    std::optional<DocumentBuilder> source{std::in_place};
    source->SetUnit(Unit::Centimeter);
    source->AddBuildItem(source->AddMeshObject("owned", Tetrahedron()));
    DocumentBuilder copy = copy_of(*source);
    std::vector<uint8_t> expected;
    {
      // Building the source consumes it but must not consume the copy. This document dies with the
      // block, leaving only its written bytes for comparison.
      const Document from_source = source->Build();
      expected = WriteToBuffer(from_source);
    }
    // From here on, any view in the copy that still pointed at the source's meshes would dangle.
    source.reset();
    const Document doc = copy.Build();
    ASSERT_EQ(doc.owned_meshes.size(), 1u) << way;
    EXPECT_EQ(doc.objects[0].mesh.vertices.data(), doc.owned_meshes[0].vertices.data()) << way;
    EXPECT_EQ(doc.unit, Unit::Centimeter) << way;
    EXPECT_EQ(doc.objects[0].mesh.vertices[3], (Vec3f{0, 0, 1})) << way;
    // Equal bytes cover whatever the checks above do not look at, and they rely on the writer
    // giving the same output for equal documents.
    EXPECT_EQ(WriteToBuffer(doc), expected) << way;
  }
}

}  // namespace
}  // namespace ovelund_3mf
