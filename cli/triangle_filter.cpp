// Dropping triangles with repeated or out-of-range vertex indices.
#include "triangle_filter.hpp"

#include <vector>

namespace ovelund_3mf::cli {

size_t DropUnusableTriangles(Mesh& mesh) {
  const size_t count = mesh.vertices.size();
  return std::erase_if(mesh.triangles, [count](const IndexTriangle& t) {
    const bool outside = t.v1 >= count || t.v2 >= count || t.v3 >= count;
    const bool repeats = t.v1 == t.v2 || t.v2 == t.v3 || t.v1 == t.v3;
    return outside || repeats;
  });
}

}  // namespace ovelund_3mf::cli
