// What a mesh reader hands back, and how it reports its progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// Called now and then with the bytes processed so far and the total.
using ReadProgress = std::function<void(uint64_t done, uint64_t total)>;

// Index that no vertex list can reach: marks a face corner that points
// nowhere (an OBJ index of 0, a relative index before the first vertex).
inline constexpr uint32_t kNoVertex = 0xFFFFFFFFu;

enum class MeshFormat { Stl, Obj, Ply };

// A named part of a mesh file (an OBJ "o" or "g" group): its triangles run
// from `first_triangle` to the next part's first.
struct MeshPart {
  std::string name;
  size_t first_triangle = 0;
};

// No material for a triangle.
inline constexpr uint32_t kNoMaterial = 0xFFFFFFFFu;

struct ImportedMesh {
  Mesh mesh;
  // Colours the file gives: one per vertex, or one per triangle (a polygon's
  // colour goes to each of its triangles); empty when it gives none.
  std::vector<Color> vertex_colors;
  std::vector<Color> face_colors;
  // The file's named parts in order; empty: the whole mesh is one.
  std::vector<MeshPart> parts;
  // OBJ materials: the libraries "mtllib" names, the names "usemtl" sets, and
  // per triangle the index of its material there (kNoMaterial: none). The
  // file reader turns them into face colours.
  std::vector<std::string> material_libraries;
  std::vector<std::string> material_names;
  std::vector<uint32_t> triangle_materials;
  // What the file holds that a 3MF mesh does not keep, and other warnings.
  std::vector<std::string> warnings;
  MeshFormat format = MeshFormat::Stl;
  // Corners that STL repeats per facet and that were merged into one vertex.
  size_t merged_vertices = 0;
  // Triangles removed because they repeat a vertex index or point outside
  // the vertex list.
  size_t dropped_triangles = 0;
};

}  // namespace ovelund_3mf::cli
