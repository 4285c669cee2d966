// Watermark embedding: the frame planned for a document, and the per-triangle rotation stream that writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"
#include "watermark/frame.hpp"

namespace ovelund_3mf::detail::watermark_impl {

// The frame a document gets, and the rows that write it.
struct EmbeddedFrame {
  // One byte per triangle of the document, or empty when nothing is
  // embedded. With the index anchor each byte is the step (0 or 1) from the
  // triangle's smallest index; with the geometry anchor it is the row of
  // kTriRotation to write it in.
  std::vector<uint8_t> rows;
  // None for an empty payload, or too few triangles that can carry a bit.
  std::optional<FramePlan> plan;
};

EmbeddedFrame EmbedFrame(const Document& doc, const WatermarkConfig& config);

// The plan alone, as EmbedFrame makes it.
std::optional<FramePlan> PlanDocumentFrame(const Document& doc, const WatermarkConfig& config);

}  // namespace ovelund_3mf::detail::watermark_impl
