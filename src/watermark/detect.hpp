// Watermark detection internals: ZIP reading, triangle scanning, frame decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "watermark/decode.hpp"
#include "watermark/triangle_scan.hpp"
#include "watermark/zip_reader.hpp"

namespace ovelund_3mf::detail {

// Reading order of a model part: 0 for "3D/3dmodel.model", N for
// "3D/Objects/object_N.model", 0 for any other name under "3D/Objects/"
// ending in ".model"; empty for names that are not model parts.
std::optional<uint32_t> ModelPartOrder(std::string_view name);

// What one reading of a package's model parts cost.
struct DetectionWork {
  uint64_t parts_read = 0;      // model parts whose data was read (stored or inflated)
  uint64_t bytes_consumed = 0;  // archive bytes read as part data
  uint64_t bytes_inflated = 0;  // text bytes the inflater produced
};

// One rotation value per triangle of every readable model part, in reading
// order, up to kMaxFrameValues of them. Each local entry is read at most once,
// at the first place in the reading order that names it; the part data read
// adds up to no more than the size of `data`, so entries whose data overlaps
// what was read already are passed over. `work`, when given, receives the cost.
std::vector<uint8_t> ReadRotations(std::span<const uint8_t> data, DetectionWork* work = nullptr);

}  // namespace ovelund_3mf::detail
