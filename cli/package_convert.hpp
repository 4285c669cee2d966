// Converting a 3MF package into a mesh file: its build placed, as STL, OBJ (with MTL) or PLY.
#pragma once

#include <filesystem>

namespace ovelund_3mf::cli {

// Reads the package at `input` and replaces `output` with its build as a mesh,
// by the extension of `output`: binary STL (every object merged, no colour),
// OBJ (each placed object an "o" group; with colours, a MTL file of the same
// stem beside it) or binary PLY (merged, face colours). Throws UsageError for
// any other output, InputError for an invalid package; an existing `output`
// is left untouched on any failure or interruption.
void ConvertPackage(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace ovelund_3mf::cli
