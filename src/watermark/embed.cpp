// Watermark embedding: the per-triangle rotation stream of a document.
// Placeholder until the embedding lands: nothing is embedded yet.
#include "watermark/embed.hpp"

namespace ovelund_3mf::detail::watermark_impl {

std::vector<uint8_t> BuildRotationStream(const Document&, const WatermarkConfig&) { return {}; }

}  // namespace ovelund_3mf::detail::watermark_impl
