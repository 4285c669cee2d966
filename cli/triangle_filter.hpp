// Removal of the triangles that a 3MF reader would refuse.
#pragma once

#include <cstddef>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// Removes, in place and keeping the order of the rest, every triangle that
// repeats a vertex index or names a vertex outside the vertex list. Returns
// how many were removed. Triangles of zero area with three distinct indices
// stay: they are valid 3MF.
size_t DropUnusableTriangles(Mesh& mesh);

}  // namespace ovelund_3mf::cli
