// Format detection and the common end of every read: the empty check and filtering.
#include "mesh_reader.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "file_bytes.hpp"
#include "mtl_reader.hpp"
#include "obj_reader.hpp"
#include "ply_header.hpp"
#include "ply_reader.hpp"
#include "read_error.hpp"
#include "stl_reader.hpp"
#include "text_scan.hpp"
#include "triangle_filter.hpp"

namespace ovelund_3mf::cli {
namespace {

// Decides which format some data has, runs the matching reader and applies the checks common to
// all formats. ReadMeshFile loads the bytes, lets DetectFormat choose by extension and then by
// content, and passes both to ReadMesh. That parses through ParseMesh, resolves OBJ materials and
// drops unusable triangles, in this order. ParseMesh can also be used alone, and then the
// triangles keep their positions.
ImportedMesh Parse(std::string_view data, MeshFormat format, std::string_view file,
                   const ReadProgress& progress) {
  switch (format) {
    case MeshFormat::Stl:
      return ReadStl(data, file, progress);
    case MeshFormat::Obj:
      return ReadObj(data, file, progress);
    case MeshFormat::Ply:
      return ReadPly(data, file, progress);
  }
  // Reached for a value without a case above. The function has no result to return here, so it
  // relies on FailInFile not returning.
  FailInFile(file, "unknown mesh format");
}

}  // namespace

// "part.STL" gives Stl. A file named just ".stl" has no extension by the rules of std::filesystem
// and gives nullopt.
std::optional<MeshFormat> FormatFromExtension(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (EqualsNoCase(extension, ".stl")) return MeshFormat::Stl;
  if (EqualsNoCase(extension, ".obj")) return MeshFormat::Obj;
  if (EqualsNoCase(extension, ".ply")) return MeshFormat::Ply;
  return std::nullopt;
}

// The first test that holds wins, so data that passes several is taken as PLY before STL, and as
// STL before OBJ.
std::optional<MeshFormat> FormatFromContent(std::string_view data) {
  if (HasPlyMagic(data)) return MeshFormat::Ply;
  if (LooksLikeStl(data)) return MeshFormat::Stl;
  if (LooksLikeObj(data)) return MeshFormat::Obj;
  return std::nullopt;
}

bool LooksLikeZip(std::string_view data) {
  constexpr std::string_view kLocalHeader("PK\x03\x04", 4);
  constexpr std::string_view kEndRecord("PK\x05\x06", 4);
  constexpr size_t kEndRecordSize = 22;
  constexpr size_t kLongestTail = kEndRecordSize + 65535;
  if (data.starts_with(kLocalHeader)) return true;
  if (data.size() < kEndRecordSize) return false;
  // Only the tail is searched, 22 + 65535 = 65557 bytes: data of 100000 bytes is searched from
  // offset 34443. Shorter data is searched from its start.
  const size_t from = data.size() > kLongestTail ? data.size() - kLongestTail : 0;
  return data.substr(from).rfind(kEndRecord) != std::string_view::npos;
}

bool IsPackageFile(const std::filesystem::path& path) {
  if (EqualsNoCase(path.extension().string(), ".3mf")) return true;
  // A mesh extension settles the matter without opening the file, whatever its content.
  if (FormatFromExtension(path)) return false;
  // Only a regular file is opened here: a FIFO would block, and the readers refuse it.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  char start[4] = {};
  // A file shorter than four bytes fails the read and is no package. With four bytes LooksLikeZip
  // can match only the local header, as its search for an end record needs at least 22.
  return file.read(start, sizeof start) && LooksLikeZip(std::string_view(start, sizeof start));
}

MeshFormat DetectFormat(const std::filesystem::path& path, std::string_view data) {
  // The extension outranks the content: ZIP data in a file named ".stl" is still returned as Stl.
  if (const std::optional<MeshFormat> format = FormatFromExtension(path)) return *format;
  if (EqualsNoCase(path.extension().string(), ".3mf") || LooksLikeZip(data)) {
    FailInFile(path.string(),
               "a 3MF package, which is read only as a single input of convert, render or info: "
               "give an STL, OBJ or PLY mesh");
  }
  // An OBJ is only taken by its extension here.
  const std::optional<MeshFormat> format = FormatFromContent(data);
  if (format && *format != MeshFormat::Obj) return *format;
  FailInFile(path.string(),
             "unknown mesh format: expected a .stl, .obj or .ply file, or STL or PLY content");
}

ImportedMesh ParseMesh(std::string_view data, MeshFormat format, std::string_view file,
                       const ReadProgress& progress) {
  ImportedMesh result = Parse(data, format, file, progress);
  // Checked before any filtering, so that a file without triangles is told apart from one whose
  // triangles were all dropped.
  if (result.mesh.triangles.empty()) FailInFile(file, "no triangles found");
  return result;
}

ImportedMesh ReadMesh(std::string_view data, MeshFormat format, std::string_view file,
                      const ReadProgress& progress, const std::filesystem::path* material_directory) {
  ImportedMesh result = ParseMesh(data, format, file, progress);
  // Kept from before the filter, since the error below has to name how many triangles were read.
  const size_t read = result.mesh.triangles.size();
  // Materials belong to triangles by position, so they are resolved while every triangle is still
  // in its place.
  if (material_directory != nullptr) ResolveObjMaterials(result, *material_directory);
  result.dropped_triangles = DropUnusableTriangles(result);
  if (result.mesh.triangles.empty()) {
    FailInFile(file, "none of the " + std::to_string(read) +
                         " triangles can be written: each repeats a vertex or points outside "
                         "the vertex list");
  }
  return result;
}

ImportedMesh ReadMeshFile(const std::filesystem::path& path, const ReadProgress& loading,
                          const ReadProgress& parsing) {
  // Holds the bytes that the views passed below point into, so it has to live until ReadMesh
  // returns.
  const FileBytes file = ReadFileBytes(path, loading);
  const std::filesystem::path directory = path.parent_path();
  // The material libraries are looked up beside the mesh file; for a bare name such as "cube.obj"
  // the directory is an empty path.
  return ReadMesh(file.text(), DetectFormat(path, file.text()), path.string(), parsing, &directory);
}

}  // namespace ovelund_3mf::cli
