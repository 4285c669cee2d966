// Reading back the package marker and the watermark payload of a 3MF package.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ovelund_3mf {

struct WatermarkResult {
  // The package marker occurs somewhere in the data.
  bool has_l2_signature = false;
  // A frame was decoded and its payload is not empty.
  bool has_l1_payload = false;
  // The decoded frame carries only the first bytes of the written payload.
  bool payload_truncated = false;
  std::vector<uint8_t> payload;
};

// True when the package marker occurs anywhere in `data`; no ZIP parsing.
bool HasL2Signature(std::span<const uint8_t> data);

// Reads any bytes; damaged or foreign input gives a result, never an exception.
WatermarkResult DetectWatermark(std::span<const uint8_t> data, const std::vector<uint8_t>& key);

}  // namespace ovelund_3mf
