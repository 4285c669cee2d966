// How many vertices of one mesh a reader of model text keeps to find its triangles' shapes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ovelund_3mf::detail {

// Vertices of one mesh that detection keeps: a million whatever the archive
// (12 MiB), more only as far as their memory stays within the archive's
// size. Deflate packs a vertex line of a regular mesh into a few bytes, so
// small archives get the fixed room. A triangle naming a vertex past these
// has no geometry anchor.
inline constexpr size_t kMinVertexBudget = size_t{1} << 20;
inline size_t VertexBudget(uint64_t archive_bytes) {
  return static_cast<size_t>(std::max<uint64_t>(kMinVertexBudget, archive_bytes / 12));
}

}  // namespace ovelund_3mf::detail
