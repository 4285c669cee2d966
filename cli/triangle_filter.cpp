// Dropping triangles with repeated or out-of-range vertex indices.
#include "triangle_filter.hpp"

#include <vector>

namespace ovelund_3mf::cli {

// Compacts the triangles and their colours in place in a single pass, while moving each part's
// start from the old numbering to the new. The write position never passes the read position, so
// no unread entry is overwritten. Part starts must be in ascending order, because one cursor walks
// them alongside the triangles.
size_t DropUnusableTriangles(ImportedMesh& imported) {
  Mesh& mesh = imported.mesh;
  const size_t count = mesh.vertices.size();
  // Taken before the loop, while both sizes are still the original ones.
  const bool colored = imported.face_colors.size() == mesh.triangles.size();
  std::vector<MeshPart>& parts = imported.parts;
  size_t part = 0;
  size_t kept = 0;
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    while (part < parts.size() && parts[part].first_triangle == t) parts[part++].first_triangle = kept;
    const IndexTriangle& v = mesh.triangles[t];
    const bool outside = v.v1 >= count || v.v2 >= count || v.v3 >= count;
    const bool repeats = v.v1 == v.v2 || v.v2 == v.v3 || v.v1 == v.v3;
    if (outside || repeats) continue;
    mesh.triangles[kept] = v;
    if (colored) imported.face_colors[kept] = imported.face_colors[t];
    ++kept;
  }
  const size_t dropped = mesh.triangles.size() - kept;
  mesh.triangles.resize(kept);
  if (colored) imported.face_colors.resize(kept);
  // Parts whose triangles all went now start where the next one does.
  std::vector<MeshPart> left;
  for (size_t i = 0; i < parts.size(); ++i) {
    // If parts start at 0, 2 and 4 of six triangles and 2 and 3 are dropped, the starts become 0,
    // 2 and 2, so the middle part is empty and goes.
    const size_t end = i + 1 < parts.size() ? parts[i + 1].first_triangle : kept;
    if (parts[i].first_triangle < end) left.push_back(std::move(parts[i]));
  }
  parts = left.size() > 1 ? std::move(left) : std::vector<MeshPart>{};
  return dropped;
}

}  // namespace ovelund_3mf::cli
