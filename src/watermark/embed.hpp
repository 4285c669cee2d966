// Watermark embedding: the per-triangle rotation stream of a document.
#pragma once

#include <cstdint>
#include <vector>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail::watermark_impl {

// One byte (0 or 1) per triangle of the document, or empty when nothing is
// embedded (empty payload, or too few triangles).
std::vector<uint8_t> BuildRotationStream(const Document& doc, const WatermarkConfig& config);

}  // namespace ovelund_3mf::detail::watermark_impl
