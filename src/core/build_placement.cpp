// PlaceBuild and MergeBuild: the build's mesh objects with their placements, and their merge into one mesh.
#include "ovelund_3mf/build_placement.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/affine.hpp"
#include "core/build_walk.hpp"

namespace ovelund_3mf {
namespace {

// Appends `object`'s mesh to `merged`, its vertices moved and its indices shifted.
void AppendPlaced(const Object& object, const detail::Placement& placement, Mesh& merged) {
  const MeshView& mesh = object.mesh;
  const auto offset = static_cast<uint32_t>(merged.vertices.size());
  for (const Vec3f& v : mesh.vertices) merged.vertices.push_back(placement.Apply(v));
  for (const IndexTriangle& t : mesh.triangles) merged.triangles.push_back({t.v1 + offset, t.v2 + offset, t.v3 + offset});
}

// The walk's mesh objects with their placements in doubles.
std::vector<std::pair<const Object*, detail::Placement>> PlacedInDoubles(const Document& doc) {
  std::vector<std::pair<const Object*, detail::Placement>> placed;
  detail::WalkBuild<detail::Placement>(doc, detail::MissingObject::Refuse, &detail::Placement::Of,
                                       [&](const Object& object, const detail::Placement& placement) {
                                         placed.emplace_back(&object, placement);
                                       });
  return placed;
}

}  // namespace

std::vector<PlacedObject> PlaceBuild(const Document& doc) {
  detail::CheckPlacedVertexCount(doc);
  std::vector<PlacedObject> placed;
  for (const auto& [object, placement] : PlacedInDoubles(doc)) placed.push_back({object, placement.Rounded()});
  return placed;
}

Mesh MergeBuild(const Document& doc) {
  const uint64_t vertices = detail::CheckPlacedVertexCount(doc);
  const auto placed = PlacedInDoubles(doc);
  uint64_t triangles = 0;
  for (const auto& [object, placement] : placed) triangles += object->mesh.triangles.size();
  Mesh merged;
  merged.vertices.reserve(vertices);
  merged.triangles.reserve(triangles);
  for (const auto& [object, placement] : placed) AppendPlaced(*object, placement, merged);
  return merged;
}

}  // namespace ovelund_3mf
