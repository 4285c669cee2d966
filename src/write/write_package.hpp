// The driver shared by the three write functions.
#pragma once

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail {

class StreamingZipWriter;

// Writes the whole entries (with the thumbnail options.rendered_thumbnail
// draws, for a document without its own), then the streamed model parts,
// then the central directory; returns what of the watermark went in.
WatermarkFit WritePackage(StreamingZipWriter& writer, const Document& doc, const WriteOptions& options);

}  // namespace ovelund_3mf::detail
