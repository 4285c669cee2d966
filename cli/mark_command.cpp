// The mark command: hides a payload in a 3MF package another tool wrote, keeping the rest as it was.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "file_bytes.hpp"
#include "ovelund_3mf/mark.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "read_error.hpp"

namespace ovelund_3mf::cli {
namespace {

constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf mark IN.3mf OUT.3mf (--payload TEXT | --payload-file FILE)
                        --key-file FILE [--anchor index|geometry] [--repetition N]

Hides a payload in the vertex order of the triangles of IN.3mf, a package
written by any tool (a slicer project, a CAD export), and writes OUT.3mf.
Only the order of each triangle's index values changes; every other part of
the package (print settings, plates, colours, thumbnails, metadata) stays
byte for byte. A package marked before gets the new payload. IN and OUT may
be the same file; a failure leaves OUT as it was.

  --payload TEXT       hide TEXT
  --payload-file FILE  hide the bytes of FILE instead (at most 65535)
  --key-file FILE      key of the watermark: the bytes of FILE, exactly as
                       they are; detection needs the same file
  --anchor A           what each triangle's rotation is measured from:
                       geometry (default): the triangle's shape; survives
                         re-export, STL/OBJ/PLY conversion, re-indexing,
                         moving, scaling and rounding, but carries no bit
                         in triangles with edges of nearly equal length;
                       index: the smallest vertex index; survives only
                         tools that keep the vertex indices
  --repetition N       triangles per payload bit: 1, 3 (default) or 5
  -h, --help           show this help

Refused (error, nothing written): encrypted, digitally signed or Secure
Content packages, compression other than stored and deflate, damaged
archives and model parts that are not well-formed XML.
)";

constexpr std::array<OptionSpec, 6> kOptions{{
    {"--help", false},
    {"--payload", true},
    {"--payload-file", true},
    {"--key-file", true},
    {"--anchor", true},
    {"--repetition", true},
}};

constexpr size_t kMaxPayloadBytes = 65535;

std::vector<uint8_t> FileContents(const std::string& path, std::string_view what) {
  const FileBytes file = ReadFileBytes(path);
  if (file.size() == 0) FailInFile(path, "the " + std::string(what) + " file is empty");
  return {file.bytes().begin(), file.bytes().end()};
}

std::vector<uint8_t> Payload(const ParsedArgs& args) {
  const auto text = args.Value("--payload");
  const auto file = args.Value("--payload-file");
  if (text && file) throw UsageError("give either --payload or --payload-file, not both");
  if (!text && !file) throw UsageError("give the payload with --payload or --payload-file");
  std::vector<uint8_t> payload = text ? std::vector<uint8_t>(text->begin(), text->end())
                                      : FileContents(*file, "payload");
  if (payload.empty()) throw UsageError("the watermark payload is empty");
  if (payload.size() > kMaxPayloadBytes) {
    throw UsageError("the watermark payload has " + std::to_string(payload.size()) +
                     " bytes; at most 65535 fit in a watermark");
  }
  return payload;
}

WatermarkConfig Config(const ParsedArgs& args) {
  WatermarkConfig config;
  config.payload = Payload(args);
  const auto key_file = args.Value("--key-file");
  if (!key_file) throw UsageError("give the key with --key-file");
  config.key = FileContents(*key_file, "key");
  config.anchor = WatermarkAnchor::Geometry;
  if (const auto anchor = args.Value("--anchor")) {
    if (*anchor == "index") {
      config.anchor = WatermarkAnchor::Index;
    } else if (*anchor != "geometry") {
      throw UsageError("--anchor must be index or geometry, got '" + *anchor + "'");
    }
  }
  if (const auto repetition = args.Value("--repetition")) {
    config.repetition = ParseIntOption("--repetition", *repetition, 1, 5);
    if (config.repetition % 2 == 0) {
      throw UsageError("--repetition must be 1, 3 or 5, got '" + *repetition + "'");
    }
  }
  return config;
}

// What detection now reads from the written package.
int Report(const std::string& path, const WatermarkConfig& config) {
  const FileBytes file = ReadFileBytes(path);
  const WatermarkResult result = DetectWatermark(file.bytes(), config.key);
  if (!result.has_l1_payload) {
    std::fprintf(stderr,
                 "ovelund-3mf mark: warning: %s holds too few triangles that can carry a bit; "
                 "no payload was hidden (try --anchor index or --repetition 1)\n",
                 path.c_str());
    return kExitNoPayload;
  }
  std::printf("marked: %s\npayload bytes: %zu of %zu%s\n", path.c_str(), result.payload.size(),
              config.payload.size(), result.payload_truncated ? " (truncated to fit)" : "");
  return kExitOk;
}

}  // namespace

int RunMark(std::span<const std::string> words) {
  const ParsedArgs args = ParseArgs(words, kOptions);
  if (args.Has("--help")) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (args.positionals.size() != 2) {
    throw UsageError("expected IN.3mf and OUT.3mf, got " + std::to_string(args.positionals.size()) +
                     " file names");
  }
  const WatermarkConfig config = Config(args);
  WatermarkFile(args.positionals[0], args.positionals[1], config);
  return Report(args.positionals[1], config);
}

}  // namespace ovelund_3mf::cli
