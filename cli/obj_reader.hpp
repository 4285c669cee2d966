// Reading Wavefront OBJ vertices and faces into a mesh.
#pragma once

#include <string_view>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

// True when the first statement of `data` (after blank lines and comments)
// is one that OBJ files use, and no NUL byte comes before it.
bool LooksLikeObj(std::string_view data);

// Reads the "v" and "f" statements of `data` (the whole file; `file` names it
// in errors) and ignores every other statement. Polygons are split into a fan
// of triangles around their first corner. Face corners may be written as
// "v", "v/vt", "v//vn" or "v/vt/vn"; negative indices count back from the last
// vertex read so far. A corner that points before the first vertex, or is 0,
// becomes kNoVertex; the triangles are not filtered here. Throws ReadError
// with the line number for malformed statements.
ImportedMesh ReadObj(std::string_view data, std::string_view file,
                     const ReadProgress& progress = {});

}  // namespace ovelund_3mf::cli
