// DocumentBuilder's colour conveniences: face and vertex colours, triangle properties set whole.
#include "ovelund_3mf/builder.hpp"

#include <string>
#include <utility>

#include "core/color_index.hpp"
#include "core/validate.hpp"
#include "core/reserve.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf {

// Having a mesh means having triangles: an object with vertices alone is refused as well. `what`
// is the calling method's name, which starts the message.
Object& DocumentBuilder::FindMeshObject(uint32_t id, const char* what) {
  Object& object = FindObjectById(id);
  if (object.mesh.triangles.empty()) {
    throw InputError(std::string(what) + ": object \"" + object.name + "\" (id " + std::to_string(id) +
                     ") has no mesh");
  }
  return object;
}

// Makes the document own `properties` and points the object at them. An empty list removes the
// object's per-triangle properties and stores nothing.
void DocumentBuilder::StoreTriangleProperties(Object& object, std::vector<TriangleProperty> properties) {
  if (properties.empty()) {
    object.mesh.triangle_properties = {};
    return;
  }
  // A Mesh holding only properties serves as their storage, so a caller's own mesh arrays are not
  // touched. It also means `owned_meshes` does not match the objects one to one.
  Mesh storage;
  storage.triangle_properties = std::move(properties);
  pending_.owned_meshes.push_back(std::move(storage));  // room reserved by the caller
  // Replaces only the view; an earlier set stored for this object stays in `owned_meshes`.
  object.mesh.triangle_properties = pending_.owned_meshes.back().triangle_properties;
}

// Common end of SetFaceColors and SetVertexColors, which pass properties whose pid is still 0,
// because the group's id is not known until here.
uint32_t DocumentBuilder::AddColoring(Object& object, std::vector<Color> colors,
                                      std::vector<TriangleProperty> properties) {
  // Both reservations precede NextId and the first change to the object, so running out of memory
  // here leaves no unused id and no half-coloured object.
  detail::ReserveOneMore(pending_.color_groups);
  detail::ReserveOneMore(pending_.owned_meshes);
  const uint32_t id = NextId();
  // One colour for the whole mesh is the object's colour.
  const bool uniform = colors.size() == 1;
  pending_.color_groups.push_back({id, std::move(colors)});
  if (uniform) {
    object.pid = id;
    object.pindex = 0;
    // Per-triangle properties from an earlier call must go, or they would remain beside the new
    // object-wide colour.
    object.mesh.triangle_properties = {};
    return id;
  }
  // On this path the object's own `pid` and `pindex` keep their earlier values.
  for (TriangleProperty& p : properties) p.pid = id;
  StoreTriangleProperties(object, std::move(properties));
  return id;
}

// Takes one colour per triangle, in triangle order. Red, red, blue gives the distinct list red,
// blue and the indices 0, 0, 1, so the third triangle gets 1 at all three corners.
uint32_t DocumentBuilder::SetFaceColors(uint32_t object_id, std::span<const Color> colors) {
  CheckNotBuilt();
  Object& object = FindMeshObject(object_id, "SetFaceColors");
  const size_t triangles = object.mesh.triangles.size();
  if (colors.size() != triangles) {
    throw InputError("SetFaceColors: object \"" + object.name + "\" has " + std::to_string(triangles) +
                     " triangles but " + std::to_string(colors.size()) + " colours were given");
  }
  detail::IndexedColors indexed = detail::IndexColors(colors);
  std::vector<TriangleProperty> properties(triangles);
  for (size_t t = 0; t < triangles; ++t) {
    const uint32_t c = indexed.indices[t];
    properties[t] = {0, c, c, c};
  }
  return AddColoring(object, std::move(indexed.distinct), std::move(properties));
}

// Takes one colour per vertex. With vertices red, blue, red, the triangle (0, 1, 2) gets corner
// indices 0, 1, 0. A vertex that no triangle uses still adds its colour to the group.
uint32_t DocumentBuilder::SetVertexColors(uint32_t object_id, std::span<const Color> colors) {
  CheckNotBuilt();
  Object& object = FindMeshObject(object_id, "SetVertexColors");
  const MeshView& mesh = object.mesh;
  if (colors.size() != mesh.vertices.size()) {
    throw InputError("SetVertexColors: object \"" + object.name + "\" has " +
                     std::to_string(mesh.vertices.size()) + " vertices but " +
                     std::to_string(colors.size()) + " colours were given");
  }
  const detail::IndexedColors indexed = detail::IndexColors(colors);
  std::vector<TriangleProperty> properties(mesh.triangles.size());
  for (size_t t = 0; t < properties.size(); ++t) {
    const IndexTriangle& v = mesh.triangles[t];
    // Vertex indices must be checked before they subscript `indexed.indices` below. The builder is
    // still unchanged at this point, so the throw leaves the object as it was.
    if (v.v1 >= colors.size() || v.v2 >= colors.size() || v.v3 >= colors.size()) {
      throw InputError("SetVertexColors: object \"" + object.name + "\" triangle " + std::to_string(t) +
                       " has an out-of-range vertex index" + detail::OutOfRangeIndexDetail(v, colors.size()));
    }
    properties[t] = {0, indexed.indices[v.v1], indexed.indices[v.v2], indexed.indices[v.v3]};
  }
  return AddColoring(object, indexed.distinct, std::move(properties));
}

// Uses each property's pid as given and creates no group. The list must be empty, which clears, or
// hold one entry per triangle.
DocumentBuilder& DocumentBuilder::SetTriangleProperties(uint32_t object_id,
                                                        std::vector<TriangleProperty> properties) {
  CheckNotBuilt();
  Object& object = FindMeshObject(object_id, "SetTriangleProperties");
  const size_t triangles = object.mesh.triangles.size();
  if (!properties.empty() && properties.size() != triangles) {
    throw InputError("SetTriangleProperties: object \"" + object.name + "\" has " +
                     std::to_string(triangles) + " triangles but " + std::to_string(properties.size()) +
                     " properties were given");
  }
  // StoreTriangleProperties relies on this room.
  detail::ReserveOneMore(pending_.owned_meshes);
  StoreTriangleProperties(object, std::move(properties));
  return *this;
}

}  // namespace ovelund_3mf
