// The watermark options the commands share: payload, key, anchor (both spellings), repetition.
#include "watermark_options.hpp"

#include <string>

#include "file_bytes.hpp"
#include "read_error.hpp"

namespace ovelund_3mf::cli {
namespace {

// Turns parsed command-line arguments into watermark settings, with one independent reader per
// setting. Bad option values raise UsageError, while an empty key file is reported against the
// file itself. File contents are not trimmed here, so a trailing newline in a payload or key file
// counts as part of it.
constexpr size_t kMaxPayloadBytes = 65535;

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const FileBytes file = ReadFileBytes(path);
  return {file.bytes().begin(), file.bytes().end()};
}

}  // namespace

std::vector<uint8_t> ReadPayloadOption(const ParsedArgs& args) {
  // Checked before any file is read, so the conflict is reported even if the payload file does not
  // exist.
  if (args.Has("--payload") && args.Has("--payload-file")) {
    throw UsageError("give either --payload or --payload-file, not both");
  }
  std::vector<uint8_t> payload;
  if (const auto text = args.Value("--payload")) {
    payload.assign(text->begin(), text->end());
  } else if (const auto file = args.Value("--payload-file")) {
    payload = ReadWholeFile(*file);
  } else {
    // Returns ahead of the emptiness check, so an empty result means that neither option was
    // given.
    return payload;
  }
  if (payload.empty()) throw UsageError("the watermark payload is empty");
  if (payload.size() > kMaxPayloadBytes) {
    throw UsageError("the watermark payload has " + std::to_string(payload.size()) +
                     " bytes; at most 65535 fit in a watermark");
  }
  return payload;
}

std::vector<uint8_t> ReadKeyOption(const ParsedArgs& args) {
  const auto key_file = args.Value("--key-file");
  if (!key_file) return {};
  std::vector<uint8_t> key = ReadWholeFile(*key_file);
  // Returning an empty key would look the same to the caller as having no --key-file at all.
  if (key.empty()) FailInFile(*key_file, "the key file is empty");
  return key;
}

WatermarkAnchor ParseAnchorOption(const ParsedArgs& args) {
  const auto text = args.Value("--anchor");
  if (!text || *text == "geometry") return WatermarkAnchor::Geometry;
  if (*text == "index") return WatermarkAnchor::Index;
  throw UsageError("--anchor must be index or geometry, got '" + *text + "'");
}

const char* AnchorName(WatermarkAnchor anchor) {
  // Any value other than Geometry is named "index", so a new anchor needs its own case here.
  return anchor == WatermarkAnchor::Geometry ? "geometry" : "index";
}

int ParseRepetitionOption(const ParsedArgs& args, int fallback) {
  const auto text = args.Value("--repetition");
  if (!text) return fallback;
  const int repetition = ParseIntOption("--repetition", *text, 1, 5);
  // The bounds 1 and 5 still admit 2 and 4, which this parity test refuses. The fallback is
  // returned above without either check.
  if (repetition % 2 == 0) throw UsageError("--repetition must be 1, 3 or 5, got '" + *text + "'");
  return repetition;
}

}  // namespace ovelund_3mf::cli
