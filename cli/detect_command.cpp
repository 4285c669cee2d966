// The detect command: reports the package marker and the watermark payload of a 3MF package or a mesh file.
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "file_bytes.hpp"
#include "mesh_reader.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "payload_text.hpp"
#include "read_error.hpp"
#include "watermark_options.hpp"

namespace ovelund_3mf::cli {
namespace {

constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf detect FILE [--key-file FILE]

Reports whether FILE carries the package marker and a watermark payload,
shows the payload (as text when it is printable UTF-8, else as hex), whether
it was truncated to fit the mesh and which anchor it was written with
(index or geometry; both are tried).

FILE is a 3MF package or a mesh: binary or ASCII STL, Wavefront OBJ, ASCII
or binary PLY, told apart by their content (else by the extension). A mesh
file never carries the package marker; its triangles are read in their order,
STL corners merged as convert merges them, none dropped. Only a payload
written with the geometry anchor survives a conversion to STL, OBJ or PLY.

  --key-file FILE      key the payload was written with: the bytes of FILE
                       (without it, the empty key)
  -h, --help           show this help

Exit status: 0 a payload was found, 1 no payload, 2 error.
)";

constexpr std::array<OptionSpec, 2> kOptions{{
    {"--help", false},
    {"--key-file", true},
}};

// A ZIP archive starts with a local file header, and an end of central
// directory record ends it, within the last 22 bytes plus the longest comment.
// Either makes the file a package: a damaged one still gets a report.
bool LooksLikeZip(std::string_view data) {
  constexpr std::string_view kLocalHeader("PK\x03\x04", 4);
  constexpr std::string_view kEndRecord("PK\x05\x06", 4);
  constexpr size_t kEndRecordSize = 22;
  constexpr size_t kLongestTail = kEndRecordSize + 65535;
  if (data.starts_with(kLocalHeader)) return true;
  if (data.size() < kEndRecordSize) return false;
  const size_t from = data.size() > kLongestTail ? data.size() - kLongestTail : 0;
  return data.substr(from).rfind(kEndRecord) != std::string_view::npos;
}

// The format of a mesh file: by content, else by the extension.
MeshFormat MeshFormatOf(const std::string& path, std::string_view data) {
  if (const std::optional<MeshFormat> format = FormatFromContent(data)) return *format;
  if (const std::optional<MeshFormat> format = FormatFromExtension(path)) return *format;
  FailInFile(path, "not a 3MF package nor an STL, OBJ or PLY mesh");
}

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

void PrintResult(const WatermarkResult& result) {
  std::printf("marker: %s\n", result.has_l2_signature ? "present" : "absent");
  std::printf("payload: %s\n", result.has_l1_payload ? "present" : "absent");
  if (!result.has_l1_payload) return;
  if (IsPrintableUtf8(result.payload)) {
    const std::string text(result.payload.begin(), result.payload.end());
    std::printf("payload text: %s\n", text.c_str());
  } else {
    std::printf("payload hex: %s\n", HexOf(result.payload).c_str());
  }
  std::printf("payload bytes: %zu\n", result.payload.size());
  std::printf("truncated: %s\n", result.payload_truncated ? "yes" : "no");
  std::printf("anchor: %s\n", AnchorName(result.anchor));
}

}  // namespace

int RunDetect(std::span<const std::string> words) {
  const ParsedArgs args = ParseArgs(words, kOptions);
  if (args.Has("--help")) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (args.positionals.size() != 1) {
    throw UsageError("expected one FILE, got " + std::to_string(args.positionals.size()) +
                     " file names");
  }
  const std::vector<uint8_t> key = ReadKeyOption(args);
  const WatermarkResult result = DetectInFile(args.positionals[0], key);
  PrintResult(result);
  return result.has_l1_payload ? kExitOk : kExitNoPayload;
}

}  // namespace ovelund_3mf::cli
