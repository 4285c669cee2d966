// Removal of the triangles that a 3MF reader would refuse.
#pragma once

#include <cstddef>
#include <vector>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

// Removes, in place and keeping the order of the rest, every triangle that
// repeats a vertex index or names a vertex outside the vertex list. Returns
// how many were removed. Triangles of zero area with three distinct indices
// stay: they are valid 3MF.
// The face colours (when there is one per triangle) go with their triangles,
// and the parts keep covering the triangles that were theirs (a part left
// without any goes).
size_t DropUnusableTriangles(ImportedMesh& imported);

}  // namespace ovelund_3mf::cli
