// Writing a mesh's vertex and triangle lists, on several threads when they are long.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "ovelund_3mf/mesh.hpp"
#include "serialize/chunk_buffer.hpp"
#include "serialize/line_progress.hpp"
#include "serialize/mesh_lines.hpp"

namespace ovelund_3mf::detail {

// Lists of more than this many vertices or triangles render on several threads.
inline constexpr size_t kParallelSerializeThreshold = 50'000;

// One line per vertex. Above kParallelSerializeThreshold vertices the lines are
// rendered on several threads; the text is the same either way. The lines
// are counted in `progress` as they leave.
void WriteVertexLines(ModelChunkBuffer& out, std::span<const Vec3f> vertices,
                      std::string_view indent, int precision, LineProgress& progress);

// One line per triangle, rotated by `rotation`; properties are written for the
// triangles that have one, and PrusaSlicer's painting for those `extruders`
// (one per triangle, or empty) gives one other than 0. Parallel above the
// same threshold as vertices.
void WriteTriangleLines(ModelChunkBuffer& out, const MeshView& mesh, std::string_view indent,
                        const TriangleRotation& rotation, LineProgress& progress,
                        std::span<const uint8_t> extruders = {});

}  // namespace ovelund_3mf::detail
