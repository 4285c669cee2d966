// Resolving colour-group and base-material references into triangle colours.
#include "package_colors.hpp"

#include <array>

namespace ovelund_3mf::cli {
namespace {

// A colour group with the id settles the answer: an index past its end gives none without looking
// further. Base materials are consulted only when no colour group has that id.
std::optional<Color> ResourceColor(const Document& doc, uint32_t pid, uint32_t index) {
  for (const ColorGroup& group : doc.color_groups) {
    if (group.id == pid) {
      return index < group.colors.size() ? std::optional<Color>(group.colors[index]) : std::nullopt;
    }
  }
  for (const BaseMaterialGroup& group : doc.base_material_groups) {
    if (group.id == pid && index < group.materials.size()) return group.materials[index].display_color;
  }
  return std::nullopt;
}

std::optional<Color> MeanColor(const std::array<std::optional<Color>, 3>& corners) {
  unsigned sum[4] = {};
  for (const std::optional<Color>& corner : corners) {
    // One unresolved corner voids the whole mean, so TriangleColors keeps the object's colour for
    // that triangle.
    if (!corner) return std::nullopt;
    sum[0] += corner->r;
    sum[1] += corner->g;
    sum[2] += corner->b;
    sum[3] += corner->a;
  }
  // Adding 1 before dividing by 3 rounds to the nearest value: a total of 4 gives 1, a total of 5
  // gives 2. The largest total, 765, gives 255, so the cast never truncates.
  const auto mean = [](unsigned total) { return static_cast<uint8_t>((total + 1) / 3); };
  return Color{mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])};
}

}  // namespace

std::vector<std::optional<Color>> TriangleColors(const Document& doc, const Object& object) {
  const std::optional<Color> own =
      object.pid && object.pindex ? ResourceColor(doc, *object.pid, *object.pindex) : std::nullopt;
  // Every triangle starts with the object's colour, which stays wherever the loop below finds
  // nothing better.
  std::vector<std::optional<Color>> colors(object.mesh.triangles.size(), own);
  const auto& properties = object.mesh.triangle_properties;
  // The property list may be shorter or longer than the triangle list; triangles without an entry
  // keep the object's colour and surplus entries are ignored.
  for (size_t i = 0; i < properties.size() && i < colors.size(); ++i) {
    const TriangleProperty& p = properties[i];
    const std::optional<Color> color = MeanColor({ResourceColor(doc, p.pid, p.p1),
                                                  ResourceColor(doc, p.pid, p.p2),
                                                  ResourceColor(doc, p.pid, p.p3)});
    if (color) colors[i] = color;
  }
  return colors;
}

}  // namespace ovelund_3mf::cli
