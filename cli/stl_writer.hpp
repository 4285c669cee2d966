// Writing a mesh as binary STL (sample meshes, benchmarks).
#pragma once

#include <filesystem>
#include <string>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// The binary STL bytes of `mesh`: each triangle with its unit normal (zero for
// a degenerate triangle) and its three corner positions.
std::string BinaryStlBytes(const Mesh& mesh);

// Writes BinaryStlBytes(mesh) to `path`; throws std::runtime_error on failure.
void WriteBinaryStl(const std::filesystem::path& path, const Mesh& mesh);

}  // namespace ovelund_3mf::cli
