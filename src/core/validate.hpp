// Validation of a finished Document: the checks every write relies on.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

enum class VisitState : int { Unvisited = 0, Visiting = 1, Visited = 2 };

// Throws InputError naming the first problem; returns when the document may be written.
void ValidateDocument(const Document& doc);

// ValidateDocument without its first two checks, that the document has
// objects and build items: a package may hold neither.
void ValidateReferences(const Document& doc);

// For a message about triangle `t` of a mesh of `vertex_count` vertices: its
// first index out of range and the range, as " 7 (the mesh has 4 vertices, 0 to 3)".
std::string OutOfRangeIndexDetail(const IndexTriangle& t, size_t vertex_count);

// Throws InputError naming an object that reaches itself through components
// (the cycle check of ValidateDocument, alone).
void CheckCycles(const Document& doc);

// Depth-first search from `id` for an object that reaches itself through components.
// Uses an explicit stack, so any nesting depth is safe.
void DetectComponentCycles(uint32_t id,
                           const std::unordered_map<uint32_t, std::vector<uint32_t>>& graph,
                           std::unordered_map<uint32_t, VisitState>& states,
                           const std::unordered_map<uint32_t, std::string>& names);

}  // namespace ovelund_3mf::detail
