// Reading STL, binary or ASCII, into an indexed mesh.
#pragma once

#include <string_view>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

// True when `data` is a binary STL: its size matches the triangle count in
// the header, and it does not read as ASCII STL ("solid" followed on the next
// line by "facet" or "endsolid"). Binary files whose header begins with
// "solid" are common, hence the second test.
bool IsBinaryStl(std::string_view data);

// True for a binary STL or a text that starts with "solid".
bool LooksLikeStl(std::string_view data);

// Reads `data` (the whole file; `file` names it in errors). Corners whose
// positions are exactly equal become one vertex; the triangles are not
// filtered here. Throws ReadError for malformed input or a non-finite coordinate.
ImportedMesh ReadStl(std::string_view data, std::string_view file,
                     const ReadProgress& progress = {});

}  // namespace ovelund_3mf::cli
