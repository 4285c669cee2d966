// The build's mesh objects with their placements, and the colours of their triangles.
#include "render/render_scene.hpp"

#include <functional>

namespace ovelund_3mf::detail {

// Flattens the component trees of the build items into a list of placed meshes and resolves the
// corner colours of their triangles. Transforms are composed on the way down, so each listed mesh
// carries its whole path into build coordinates. The list and the colour maps point into the
// Document, which must outlive them with its objects and groups unmoved.
Placement Placement::Of(const Transform& t) {
  Placement p;
  for (size_t i = 0; i < 12; ++i) p.m[i] = t.m[i];
  return p;
}

Placement Placement::Then(const Placement& after) const {
  Placement r;
  for (size_t row = 0; row < 4; ++row) {
    for (size_t col = 0; col < 3; ++col) {
      // Only the translation row takes on the translation of `after`. Moving by (1, 0, 0) and then
      // scaling by 2 gives the translation (2, 0, 0).
      double v = row == 3 ? after.m[9 + col] : 0.0;
      for (size_t k = 0; k < 3; ++k) v += m[3 * row + k] * after.m[3 * k + col];
      r.m[3 * row + col] = v;
    }
  }
  return r;
}

std::vector<PlacedMesh> PlacedMeshes(const Document& doc) {
  std::unordered_map<uint32_t, const Object*> by_id;
  // With a repeated id the last object wins.
  for (const Object& object : doc.objects) by_id[object.id] = &object;
  std::vector<PlacedMesh> placed;
  const std::function<void(const Object&, const Placement&)> place = [&](const Object& object,
                                                                        const Placement& where) {
    // An object with both triangles and components contributes its own mesh first, then its
    // children.
    if (!object.mesh.triangles.empty()) placed.push_back({&object, where});
    for (const Component& c : object.components) {
      const auto child = by_id.find(c.object_id);
      if (child != by_id.end()) place(*child->second, Placement::Of(c.transform).Then(where));
    }
  };
  for (const BuildItem& item : doc.build_items) {
    const auto object = by_id.find(item.object_id);
    if (object != by_id.end()) place(*object->second, Placement::Of(item.transform));
  }
  return placed;
}

CornerColors::CornerColors(const Document& doc) {
  for (const ColorGroup& g : doc.color_groups) color_groups_[g.id] = &g.colors;
  for (const BaseMaterialGroup& g : doc.base_material_groups) material_groups_[g.id] = &g.materials;
}

Color CornerColors::Lookup(uint32_t pid, uint32_t index) const {
  // A pid found among the colour groups is settled there: an index past its end gives grey without
  // a look at the materials.
  if (const auto colors = color_groups_.find(pid); colors != color_groups_.end()) {
    if (index < colors->second->size()) return (*colors->second)[index];
  } else if (const auto materials = material_groups_.find(pid); materials != material_groups_.end()) {
    if (index < materials->second->size()) return (*materials->second)[index].display_color;
  }
  return kNeutralColor;
}

std::array<Color, 3> CornerColors::Of(const Object& object, size_t triangle) const {
  const auto& properties = object.mesh.triangle_properties;
  // The property list may be shorter than the triangle list; only triangles past its end take the
  // object's colour.
  if (triangle < properties.size()) {
    const TriangleProperty& p = properties[triangle];
    return {Lookup(p.pid, p.p1), Lookup(p.pid, p.p2), Lookup(p.pid, p.p3)};
  }
  const Color whole = object.pid ? Lookup(*object.pid, object.pindex.value_or(0)) : kNeutralColor;
  return {whole, whole, whole};
}

}  // namespace ovelund_3mf::detail
