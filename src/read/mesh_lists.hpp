// The vertex and triangle lists of a mesh read in chunks of their text on a worker team.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/worker_team.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Lists shorter than this are read on the calling thread alone: a team would cost more than it saves.
inline constexpr size_t kShortestParallelList = size_t{1} << 20;

// Reads `list` (the text between a list's start and end tags) when it is made
// of self-closing `item` elements (the qualified name, e.g. "vertex") and
// white space alone, every value readable: true with the items appended.
// False, with nothing appended, for anything else (other elements,
// comments, a bad value), which the caller's element-by-element reading
// then reads or reports exactly.
bool ReadVertexList(std::string_view list, std::string_view item, WorkerTeam& team,
                    std::vector<Vec3f>& vertices);

// The same for triangles. Either every triangle names properties (its pid,
// or `object_pid` when it names only p1) and `properties` gets one per
// triangle, or none does and `properties` stays empty; a list that mixes
// the two is left to the caller.
bool ReadTriangleList(std::string_view list, std::string_view item, std::optional<uint32_t> object_pid,
                      WorkerTeam& team, std::vector<IndexTriangle>& triangles,
                      std::vector<TriangleProperty>& properties);

}  // namespace ovelund_3mf::detail
