// The triangle budget of a watermark: whole, repeated, truncated or none.
#include "watermark_fit.hpp"

namespace ovelund_3mf::cli {
namespace {

// Compares the triangle count with the bits a frame needs and words a warning for the outcome. The
// cases run in a fixed order: full repetition, single copy, nothing embedded, truncated payload.
// The last relies on the earlier returns, which leave it at least 96 triangles but fewer than the
// whole frame needs.
constexpr size_t kFrameOverheadBits = 88;
// A frame with one payload byte: fewer triangles carry no readable payload.
constexpr size_t kSmallestFrameBits = kFrameOverheadBits + 8;

}  // namespace

std::optional<std::string> WatermarkFitWarning(size_t triangles, size_t payload_bytes,
                                               int repetition) {
  // A 10-byte payload needs 168 triangles, or 504 with repetition 3.
  const size_t need = 8 * payload_bytes + kFrameOverheadBits;
  const std::string have = "the mesh has " + std::to_string(triangles) + " triangles";
  if (triangles >= need * static_cast<size_t>(repetition)) return std::nullopt;
  if (triangles >= need) {
    return have + ", too few to write each payload bit " + std::to_string(repetition) +
           " times (that needs " + std::to_string(need * static_cast<size_t>(repetition)) +
           "); each bit is written once";
  }
  if (triangles < kSmallestFrameBits) {
    return have + ", too few to carry a watermark (at least " + std::to_string(kSmallestFrameBits) +
           " are needed); no payload was embedded";
  }
  // The 11 is the 88 overhead bits in bytes. 100 triangles give 12 - 11 = 1 byte, and the minimum
  // of 96 also gives 1, so the subtraction cannot wrap.
  const size_t kept = triangles / 8 - 11;
  return have + ": only the first " + std::to_string(kept) + " of " +
         std::to_string(payload_bytes) + " payload bytes fit (the whole payload needs " +
         std::to_string(need) + "); detect will report it as truncated";
}

}  // namespace ovelund_3mf::cli
