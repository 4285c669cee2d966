// The named parts of an imported mesh as meshes of their own, for one object each.
#include "mesh_parts.hpp"

#include <limits>

namespace ovelund_3mf::cli {
namespace {

// Copies triangles `first` up to but not including `end`, renumbering their vertices through a
// table from whole-mesh index to part index. Indices are not checked, so each must lie within the
// vertex list. The table spans all vertices of the mesh and is built anew for each part.
NamedMesh PartMesh(const ImportedMesh& imported, size_t first, size_t end, std::string name) {
  NamedMesh part;
  part.name = std::move(name);
  constexpr uint32_t kUnused = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> index_of(imported.mesh.vertices.size(), kUnused);
  const auto remap = [&](uint32_t v) {
    if (index_of[v] == kUnused) {
      index_of[v] = static_cast<uint32_t>(part.mesh.vertices.size());
      part.mesh.vertices.push_back(imported.mesh.vertices[v]);
      if (!imported.vertex_colors.empty()) part.vertex_colors.push_back(imported.vertex_colors[v]);
    }
    return index_of[v];
  };
  for (size_t t = first; t < end; ++t) {
    const IndexTriangle& v = imported.mesh.triangles[t];
    // Braces evaluate from left to right, which fixes the vertex order: triangles (5,9,2) and
    // (9,5,4) become (0,1,2) and (1,0,3).
    part.mesh.triangles.push_back({remap(v.v1), remap(v.v2), remap(v.v3)});
    if (!imported.face_colors.empty()) part.face_colors.push_back(imported.face_colors[t]);
  }
  return part;
}

}  // namespace

std::vector<NamedMesh> SplitParts(ImportedMesh&& imported, const std::string& name) {
  std::vector<NamedMesh> parts;
  if (imported.parts.empty()) {
    parts.push_back({name, std::move(imported.mesh), std::move(imported.vertex_colors),
                     std::move(imported.face_colors)});
    return parts;
  }
  for (size_t p = 0; p < imported.parts.size(); ++p) {
    const size_t first = imported.parts[p].first_triangle;
    // Parts starting at 0 and 12 in a mesh of 20 triangles cover 0 to 11 and 12 to 19. Two parts
    // with the same start leave the first without triangles, and it is still returned.
    const size_t end = p + 1 < imported.parts.size() ? imported.parts[p + 1].first_triangle
                                                     : imported.mesh.triangles.size();
    const std::string& own = imported.parts[p].name;
    // The number is the position among all parts, named ones included: an unnamed third part of
    // "gear" is "gear 3" even when the first two have names.
    parts.push_back(PartMesh(imported, first, end, own.empty() ? name + " " + std::to_string(p + 1) : own));
  }
  return parts;
}

}  // namespace ovelund_3mf::cli
