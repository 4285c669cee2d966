// Reading back the package marker and the watermark payload of a 3MF package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "ovelund_3mf/mesh.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf {

struct WatermarkResult {
  // The package marker occurs somewhere in the data.
  bool has_l2_signature = false;
  // A frame was decoded and its payload is not empty.
  bool has_l1_payload = false;
  // The decoded frame carries only the first bytes of the written payload.
  bool payload_truncated = false;
  std::vector<uint8_t> payload;
  // The anchoring whose rotations decoded; Index when none did.
  WatermarkAnchor anchor = WatermarkAnchor::Index;
};

// True when the package marker occurs anywhere in `data`; no ZIP parsing.
bool HasL2Signature(std::span<const uint8_t> data);

// Reads any bytes; damaged or foreign input gives a result, never an exception.
// Both anchorings are tried, the index anchor first.
WatermarkResult DetectWatermark(std::span<const uint8_t> data, const std::vector<uint8_t>& key);

// HasL2Signature and DetectWatermark of the file at `path`, mapped rather
// than read into memory. IOError naming `path` and the reason when it cannot
// be read or is not a regular file; any bytes it holds give a result.
bool HasL2SignatureInFile(const std::filesystem::path& path);
WatermarkResult DetectWatermarkInFile(const std::filesystem::path& path, const std::vector<uint8_t>& key);

// The payload of a mesh that is not a 3MF package (read from STL, OBJ, PLY or
// built in memory): its triangles in their order, both anchorings tried.
// `has_l2_signature` is always false. Out-of-range indices and non-finite
// coordinates cost their triangle's vote, nothing more.
WatermarkResult DetectWatermarkInMesh(const MeshView& mesh, const std::vector<uint8_t>& key);

}  // namespace ovelund_3mf
