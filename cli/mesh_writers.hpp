// OBJ (with its MTL) and binary PLY text of the parts of a package's build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package_mesh.hpp"

namespace ovelund_3mf::cli {

// Triangles without a colour, when others have one, are written in this grey.
inline constexpr Color kUncoloredGrey{200, 200, 200, 255};

// The OBJ text: each part an "o" group of its vertices and faces (indices
// counted over the whole file). With `material_file` (not empty) the text
// names it by "mtllib" and each run of equally coloured triangles by
// "usemtl" of a material whose name spells the colour in hex.
std::string ObjText(const std::vector<BuildPart>& parts, std::string_view material_file);

// The MTL text of every colour of `parts`: "Kd" the colour, "d" its alpha.
std::string MtlText(const std::vector<BuildPart>& parts);

// Binary little-endian PLY of all parts merged: float vertices, int indices,
// and, when some triangle has a colour, uchar red, green, blue and alpha per face.
std::string PlyBytes(const std::vector<BuildPart>& parts);

}  // namespace ovelund_3mf::cli
