// The named parts of an imported mesh as meshes of their own, for one object each.
#pragma once

#include <string>
#include <vector>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

struct NamedMesh {
  std::string name;
  Mesh mesh;
  std::vector<Color> vertex_colors;  // one per vertex, or empty
  std::vector<Color> face_colors;    // one per triangle, or empty
};

// One mesh per part of `imported`, each with only the vertices its triangles
// use (in their order of first use), and its share of the colours. Without
// parts, the whole mesh named `name`; parts without a name of their own are
// named `name` followed by their number.
std::vector<NamedMesh> SplitParts(ImportedMesh&& imported, const std::string& name);

}  // namespace ovelund_3mf::cli
