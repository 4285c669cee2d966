// Dropping triangles with repeated or out-of-range vertex indices.
#include "triangle_filter.hpp"

#include <vector>

namespace ovelund_3mf::cli {

size_t DropUnusableTriangles(Mesh& mesh, std::vector<Color>& face_colors) {
  const size_t count = mesh.vertices.size();
  const auto unusable = [count](const IndexTriangle& t) {
    const bool outside = t.v1 >= count || t.v2 >= count || t.v3 >= count;
    const bool repeats = t.v1 == t.v2 || t.v2 == t.v3 || t.v1 == t.v3;
    return outside || repeats;
  };
  if (face_colors.size() == mesh.triangles.size()) {
    size_t kept = 0;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
      if (unusable(mesh.triangles[t])) continue;
      mesh.triangles[kept] = mesh.triangles[t];
      face_colors[kept++] = face_colors[t];
    }
    const size_t dropped = mesh.triangles.size() - kept;
    mesh.triangles.resize(kept);
    face_colors.resize(kept);
    return dropped;
  }
  return std::erase_if(mesh.triangles, unusable);
}

}  // namespace ovelund_3mf::cli
