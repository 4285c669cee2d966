// Watermark embedding: the per-triangle rotation stream of a document.
#include "watermark/embed.hpp"

#include <algorithm>

#include "watermark/frame.hpp"
#include "watermark/keystream.hpp"

namespace ovelund_3mf::detail::watermark_impl {
namespace {

// Triangles are numbered across all objects in document order; component
// objects have an empty mesh and contribute none.
size_t TotalTriangles(const Document& doc) {
  size_t total = 0;
  for (const Object& object : doc.objects) total += object.mesh.triangles.size();
  return total;
}

}  // namespace

std::vector<uint8_t> BuildRotationStream(const Document& doc, const WatermarkConfig& config) {
  const size_t triangles = TotalTriangles(doc);
  const std::optional<FramePlan> plan =
      PlanFrame(triangles, config.payload.size(), config.repetition);
  if (!plan) return {};

  const std::vector<uint8_t> bits =
      EncodeFrame(config.payload.data(), plan->length, plan->truncated, plan->repetition);
  // Every triangle carries its keystream bit; the first rep * bits of them
  // also carry one frame bit each, rep triangles in a row per bit.
  std::vector<uint8_t> stream = GenerateKeystream(config.key, triangles);
  const size_t rep = static_cast<size_t>(plan->repetition);
  const size_t covered = std::min(triangles, rep * bits.size());
  for (size_t i = 0; i < covered; ++i) stream[i] ^= bits[i / rep];
  return stream;
}

}  // namespace ovelund_3mf::detail::watermark_impl
