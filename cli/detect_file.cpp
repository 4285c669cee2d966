// Reading one file's watermark: the bytes read whole, then a package or a mesh detected.
#include "detect_file.hpp"

#include <optional>
#include <string_view>

#include "file_bytes.hpp"
#include "mesh_reader.hpp"
#include "read_error.hpp"

namespace ovelund_3mf::cli {
namespace {

// The format of a mesh file: by content, else by the extension.
MeshFormat MeshFormatOf(const std::string& path, std::string_view data) {
  if (const std::optional<MeshFormat> format = FormatFromContent(data)) return *format;
  if (const std::optional<MeshFormat> format = FormatFromExtension(path)) return *format;
  FailInFile(path, "not a 3MF package nor an STL, OBJ or PLY mesh");
}

}  // namespace

WatermarkResult DetectInFile(const std::string& path, const std::vector<uint8_t>& key) {
  ImportedMesh imported;
  {
    // The file's bytes go before detection reads the mesh: the mesh of an
    // OBJ of long fan faces is several times its text.
    const FileBytes file = ReadFileBytes(path);
    if (LooksLikeZip(file.text())) return DetectWatermark(file.bytes(), key);
    imported = ParseMesh(file.text(), MeshFormatOf(path, file.text()), path);
  }
  return DetectWatermarkInMesh(imported.mesh.View(), key);
}

}  // namespace ovelund_3mf::cli
