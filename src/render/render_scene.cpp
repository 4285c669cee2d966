// The build's mesh objects with their placements, and the colours of their triangles.
#include "render/render_scene.hpp"

#include "core/build_walk.hpp"

namespace ovelund_3mf::detail {

std::vector<PlacedMesh> PlacedMeshes(const Document& doc) {
  // Checked before the walk, so a build that is too large throws before any placement is
  // collected.
  CheckPlacedVertexCount(doc);
  std::vector<PlacedMesh> placed;
  WalkBuild<Placement>(doc, MissingObject::PassOver, &Placement::Of, [&](const Object& object, const Placement& where) {
    // Only the object's address is kept, so the object must outlive the returned list.
    if (!object.mesh.triangles.empty()) placed.push_back({&object, where});
  });
  return placed;
}

// Both maps point into `doc`, which must outlive this object; of two same-kind groups with one id,
// the later wins.
CornerColors::CornerColors(const Document& doc) {
  for (const ColorGroup& g : doc.color_groups) color_groups_[g.id] = &g.colors;
  for (const BaseMaterialGroup& g : doc.base_material_groups) material_groups_[g.id] = &g.materials;
}

Color CornerColors::Lookup(uint32_t pid, uint32_t index) const {
  // A colour group hides a material group of the same id: with 2 colours, index 5 gives the grey,
  // and the materials are not tried.
  if (const auto colors = color_groups_.find(pid); colors != color_groups_.end()) {
    if (index < colors->second->size()) return (*colors->second)[index];
  } else if (const auto materials = material_groups_.find(pid); materials != material_groups_.end()) {
    if (index < materials->second->size()) return (*materials->second)[index].display_color;
  }
  return kNeutralColor;
}

std::array<Color, 3> CornerColors::Of(const Object& object, size_t triangle) const {
  const auto& properties = object.mesh.triangle_properties;
  // The list may be shorter than the triangles: with 3 entries, triangle 3 takes the object's
  // colour. An entry with an unknown pid gives grey instead.
  if (triangle < properties.size()) {
    const TriangleProperty& p = properties[triangle];
    return {Lookup(p.pid, p.p1), Lookup(p.pid, p.p2), Lookup(p.pid, p.p3)};
  }
  const Color whole = object.pid ? Lookup(*object.pid, object.pindex.value_or(0)) : kNeutralColor;
  return {whole, whole, whole};
}

}  // namespace ovelund_3mf::detail
