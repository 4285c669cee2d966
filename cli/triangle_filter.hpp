// Removal of the triangles that a 3MF reader would refuse.
#pragma once

#include <cstddef>
#include <vector>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// Removes, in place and keeping the order of the rest, every triangle that
// repeats a vertex index or names a vertex outside the vertex list. Returns
// how many were removed. Triangles of zero area with three distinct indices
// stay: they are valid 3MF.
// `face_colors`, when not empty, holds one colour per triangle and loses the
// colours of the triangles removed.
size_t DropUnusableTriangles(Mesh& mesh, std::vector<Color>& face_colors);

}  // namespace ovelund_3mf::cli
