// What a mesh reader hands back, and how it reports its progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// Called now and then with the bytes processed so far and the total.
using ReadProgress = std::function<void(uint64_t done, uint64_t total)>;

// Index that no vertex list can reach: marks a face corner that points
// nowhere (an OBJ index of 0, a relative index before the first vertex).
inline constexpr uint32_t kNoVertex = 0xFFFFFFFFu;

enum class MeshFormat { Stl, Obj, Ply };

struct ImportedMesh {
  Mesh mesh;
  // Colours the file gives: one per vertex, or one per triangle (a polygon's
  // colour goes to each of its triangles); empty when it gives none.
  std::vector<Color> vertex_colors;
  std::vector<Color> face_colors;
  MeshFormat format = MeshFormat::Stl;
  // Corners that STL repeats per facet and that were merged into one vertex.
  size_t merged_vertices = 0;
  // Triangles removed because they repeat a vertex index or point outside
  // the vertex list.
  size_t dropped_triangles = 0;
};

}  // namespace ovelund_3mf::cli
