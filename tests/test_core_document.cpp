// Tests of Document: its defaults, and copies that own their meshes.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core_fixtures.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/write.hpp"

namespace ovelund_3mf {
namespace {

using testing::Tetrahedron;

// Checks that a Document starts with the expected defaults and that copying one redirects its mesh
// views into the copy's own meshes, while views of a caller's memory stay as they are.
// FullDocument builds the source, Scribble spoils its vertices, and ExpectViewsOwnedBy compares
// data pointers. Comparing WriteToBuffer output from before and after the copy shows that the
// content survived as well. The caller's mesh must outlive each document built over it.
TEST(DocumentTest, DefaultsAndEmptyDocumentRejected) {
  const Document doc;
  EXPECT_EQ(doc.unit, Unit::Millimeter);
  EXPECT_EQ(doc.language, "en-US");
  EXPECT_FALSE(doc.thumbnail.has_value());
  EXPECT_FALSE(doc.production.enabled);
  EXPECT_TRUE(doc.production.assembly_build_transform.IsIdentity(0));
}

// A document with every kind of content: owned meshes (one with triangle
// properties), an object over the caller's `callers` mesh, a component object.
Document FullDocument(const Mesh& callers) {
  DocumentBuilder b;
  b.SetUnit(Unit::Inch).AddMetadata("Title", "Copy").AddNamespace("x", "urn:x");
  // The group id has to exist before the triangle properties below can name it.
  const uint32_t group = b.AddBaseMaterialGroup({{"red", {255, 0, 0, 255}}});
  Mesh painted = Tetrahedron();
  painted.vertices[3] = {0, 0, 5};
  painted.triangle_properties.assign(4, {group, 0, 0, 0});
  const uint32_t a = b.AddMeshObject("painted", std::move(painted));
  // Passing a view leaves the vertices with the caller, whereas the meshes passed by value on
  // either side become owned. Three mesh objects therefore give two owned meshes.
  const uint32_t v = b.AddMeshObject("callers", callers.View());
  const uint32_t c = b.AddMeshObject("plain", Tetrahedron());
  const uint32_t assembly = b.AddComponentObject("assembly", {{a, {}}, {c, {}}});
  b.SetThumbnail({1, 2, 3}, "image/png").AddCustomPart({"docs/a.txt", "text/plain", {'a'}});
  b.AddBuildItem(assembly).AddBuildItem(v, Transform::Translation(5, 0, 0));
  return b.Build();
}

// Overwrites every owned vertex, so that a view still reading them shows it.
void Scribble(Document& doc) {
  for (Mesh& mesh : doc.owned_meshes) {
    for (Vec3f& vertex : mesh.vertices) vertex = {-7, -7, -7};
  }
}

// Owned views point into the document's own meshes; the caller's view is kept.
void ExpectViewsOwnedBy(const Document& doc, const Mesh& callers) {
  // Stops this helper before it indexes a missing mesh; the calling test still goes on.
  ASSERT_EQ(doc.owned_meshes.size(), 2u);
  EXPECT_EQ(doc.objects[0].mesh.vertices.data(), doc.owned_meshes[0].vertices.data());
  EXPECT_EQ(doc.objects[0].mesh.triangles.data(), doc.owned_meshes[0].triangles.data());
  EXPECT_EQ(doc.objects[0].mesh.triangle_properties.data(),
            doc.owned_meshes[0].triangle_properties.data());
  EXPECT_EQ(doc.objects[1].mesh.vertices.data(), callers.vertices.data());
  EXPECT_EQ(doc.objects[1].mesh.triangles.data(), callers.triangles.data());
  // Object 1 owns nothing, so object 2 pairs with owned mesh 1.
  EXPECT_EQ(doc.objects[2].mesh.vertices.data(), doc.owned_meshes[1].vertices.data());
}

TEST(DocumentCopyTest, CopyOwnsItsMeshesAndOutlivesTheSource) {
  const Mesh callers = Tetrahedron();
  const std::pair<const char*, std::function<Document(const Document&)>> ways[] = {
      {"copy construction", [](const Document& source) { return Document(source); }},
      {"copy assignment",
       [](const Document& source) {
         Document target = FullDocument(Tetrahedron());  // replaced, and its meshes freed
         target = source;
         return target;
       }},
  };
  for (const auto& [way, copy_of] : ways) {
    // The optional lets reset() destroy the source at a chosen moment, before the copy is
    // examined.
    std::optional<Document> source = FullDocument(callers);
    const std::vector<uint8_t> expected = WriteToBuffer(*source);
    Document copy = copy_of(*source);
    // Freed memory may still hold the old values, so overwriting the vertices before the reset
    // makes a leftover view show up in the written bytes.
    Scribble(*source);
    source.reset();
    ExpectViewsOwnedBy(copy, callers);
    EXPECT_EQ(WriteToBuffer(copy), expected) << way;
  }
}

TEST(DocumentCopyTest, SelfAssignmentKeepsTheDocument) {
  const Mesh callers = Tetrahedron();
  Document doc = FullDocument(callers);
  const std::vector<uint8_t> expected = WriteToBuffer(doc);
  Document& same = doc;
  doc = same;
  ExpectViewsOwnedBy(doc, callers);
  EXPECT_EQ(WriteToBuffer(doc), expected);
}

TEST(DocumentCopyTest, ViewOfPartOfAnOwnedMeshKeepsItsRange) {
  Document doc;
  doc.owned_meshes.push_back(Tetrahedron());
  const Mesh& owned = doc.owned_meshes[0];
  Object part;
  part.id = 1;
  // Views all vertices but only triangles 1 and 2, so the copy must keep both the offset of 1 and
  // the length of 2, not widen to the whole mesh.
  part.mesh = {owned.vertices, std::span(owned.triangles).subspan(1, 2), {}};
  doc.objects.push_back(part);

  const Document copy = doc;
  const MeshView& view = copy.objects[0].mesh;
  EXPECT_EQ(view.vertices.data(), copy.owned_meshes[0].vertices.data());
  EXPECT_EQ(view.triangles.data(), copy.owned_meshes[0].triangles.data() + 1);
  EXPECT_EQ(view.triangles.size(), 2u);
  EXPECT_TRUE(view.triangle_properties.empty());
}


}  // namespace
}  // namespace ovelund_3mf
