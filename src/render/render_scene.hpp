// What a picture shows: each mesh object placed by the build, and the colours of its triangles.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/affine.hpp"
#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// A mesh object as the build places it (through any components).
struct PlacedMesh {
  const Object* object;
  Placement placement;
};

// Every mesh object of the build with triangles, once per place, in build
// order and, within an item, in component order (WalkBuild). References to
// missing objects are passed over. The components must hold no cycle
// (CheckCycles). InputError when the build places more than 2^32 vertices
// (CheckPlacedVertexCount).
std::vector<PlacedMesh> PlacedMeshes(const Document& doc);

// The colour of each corner of a triangle, from the triangle's property, else
// the object's pid and pindex, else a neutral grey.
class CornerColors {
 public:
  explicit CornerColors(const Document& doc);

  std::array<Color, 3> Of(const Object& object, size_t triangle) const;

 private:
  // One colour of group `pid` at `index`, or the neutral grey.
  Color Lookup(uint32_t pid, uint32_t index) const;

  std::unordered_map<uint32_t, const std::vector<Color>*> color_groups_;
  std::unordered_map<uint32_t, const std::vector<BaseMaterial>*> material_groups_;
};

// The grey of a model without colours.
inline constexpr Color kNeutralColor{178, 178, 178, 255};

}  // namespace ovelund_3mf::detail
