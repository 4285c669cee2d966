// Watermark embedding: the per-triangle rotation stream of a document.
#pragma once

#include <cstdint>
#include <vector>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail::watermark_impl {

// One byte per triangle of the document, or empty when nothing is embedded
// (empty payload, or too few triangles that can carry a bit). With the index
// anchor each byte is the step (0 or 1) from the triangle's smallest index;
// with the geometry anchor it is the row of kTriRotation to write it in.
std::vector<uint8_t> BuildRotationStream(const Document& doc, const WatermarkConfig& config);

}  // namespace ovelund_3mf::detail::watermark_impl
