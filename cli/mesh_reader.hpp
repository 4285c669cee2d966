// Reading a mesh file of any supported format, ready to write as one 3MF object.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

// The format named by a ".stl", ".obj" or ".ply" extension, in any case.
std::optional<MeshFormat> FormatFromExtension(const std::filesystem::path& path);

// The format of `data` by its content alone: the PLY magic line, a binary STL
// size or a text starting with "solid", or a text whose first statement is an
// OBJ one.
std::optional<MeshFormat> FormatFromContent(std::string_view data);

// True when `data` is a ZIP archive: it starts with a local file header, or an
// end of central directory record lies within its last 22 bytes plus the
// longest comment (so a damaged archive counts too).
bool LooksLikeZip(std::string_view data);

// True when the file at `path` is to be read as a 3MF package: a ".3mf"
// extension, or no mesh extension and a ZIP local file header at the start of
// a regular file. Anything else (a file that cannot be opened, a FIFO) is left
// to the reader that reports it.
bool IsPackageFile(const std::filesystem::path& path);

// The format of `data`: by the extension of `path`, else by content (the PLY
// magic line, a binary STL size, or a text starting with "solid").
// Throws ReadError when neither tells, and for a 3MF package (a ".3mf"
// extension or ZIP content), which is not read as a mesh file.
MeshFormat DetectFormat(const std::filesystem::path& path, std::string_view data);

// Parses `data` as `format`, keeping every triangle in its place, as a
// detector needs them. Throws ReadError when there is no triangle.
ImportedMesh ParseMesh(std::string_view data, MeshFormat format, std::string_view file,
                       const ReadProgress& progress = {});

// Parses `data` as `format`, then drops the triangles that repeat a vertex
// index or point outside the vertex list. Throws ReadError when no triangle is
// left. OBJ materials become face colours only with `material_directory`,
// where the MTL files are read: data in memory touches no file.
ImportedMesh ReadMesh(std::string_view data, MeshFormat format, std::string_view file,
                      const ReadProgress& progress = {},
                      const std::filesystem::path* material_directory = nullptr);

// Loads and reads a file; `loading` follows the file read, `parsing` the parse.
ImportedMesh ReadMeshFile(const std::filesystem::path& path, const ReadProgress& loading = {},
                          const ReadProgress& parsing = {});

}  // namespace ovelund_3mf::cli
