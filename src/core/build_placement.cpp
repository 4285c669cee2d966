// PlaceBuild and MergeBuild: the build's mesh objects with their placements, and their merge into one mesh.
#include "ovelund_3mf/build_placement.hpp"

#include <cstdint>
#include <string>

#include "core/build_walk.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf {
namespace {

constexpr uint64_t kMaxMergedVertices = uint64_t{1} << 32;

// Appends `placed`'s mesh to `merged`, its vertices moved and its indices shifted.
void AppendPlaced(const PlacedObject& placed, Mesh& merged) {
  const MeshView& mesh = placed.object->mesh;
  const auto offset = static_cast<uint32_t>(merged.vertices.size());
  for (const Vec3f& v : mesh.vertices) merged.vertices.push_back(placed.placement.Apply(v));
  for (const IndexTriangle& t : mesh.triangles) merged.triangles.push_back({t.v1 + offset, t.v2 + offset, t.v3 + offset});
}

}  // namespace

std::vector<PlacedObject> PlaceBuild(const Document& doc) {
  std::vector<PlacedObject> placed;
  detail::WalkBuild<Transform>(
      doc, detail::MissingObject::Refuse, [](const Transform& t) { return t; },
      [&](const Object& object, const Transform& placement) { placed.push_back({&object, placement}); });
  return placed;
}

Mesh MergeBuild(const Document& doc) {
  const std::vector<PlacedObject> placed = PlaceBuild(doc);
  uint64_t vertices = 0, triangles = 0;
  for (const PlacedObject& p : placed) {
    vertices += p.object->mesh.vertices.size();
    triangles += p.object->mesh.triangles.size();
  }
  if (vertices > kMaxMergedVertices) {
    throw InputError("the merged build has " + std::to_string(vertices) +
                     " vertices, more than uint32 indices reach (4294967296)");
  }
  Mesh merged;
  merged.vertices.reserve(vertices);
  merged.triangles.reserve(triangles);
  for (const PlacedObject& p : placed) AppendPlaced(p, merged);
  return merged;
}

}  // namespace ovelund_3mf
