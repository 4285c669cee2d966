// Reading PLY (ASCII, binary little- and big-endian) vertices and faces into a mesh.
#pragma once

#include <string_view>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

// Reads `data` (the whole file; `file` names it in errors): the x, y and z
// properties of the "vertex" element and the "vertex_indices" (or
// "vertex_index") list of the "face" element. Other properties and elements
// are skipped. Faces with more than three corners become a fan of triangles;
// negative indices become kNoVertex; the triangles are not filtered here.
// Element counts are checked against the file size before anything is
// allocated. Throws ReadError with the line (ASCII) or byte offset (binary).
ImportedMesh ReadPly(std::string_view data, std::string_view file,
                     const ReadProgress& progress = {});

}  // namespace ovelund_3mf::cli
