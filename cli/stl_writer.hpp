// Writing a mesh as binary STL (sample meshes, benchmarks).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// The binary STL bytes of `mesh`: each triangle with its unit normal (zero for
// a degenerate triangle) and its three corner positions.
std::string BinaryStlBytes(const Mesh& mesh);

// Replaces `path` with BinaryStlBytes(mesh) through ReplaceFileContents: a
// failed write leaves no partial file. `between_blocks` may throw to abort.
// Throws std::runtime_error on failure.
void WriteBinaryStl(const std::filesystem::path& path, const Mesh& mesh,
                    const std::function<void()>& between_blocks = {});

}  // namespace ovelund_3mf::cli
