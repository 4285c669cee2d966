// The text of a source package's model part, stored or inflated, read in pieces and checked.
#include "mark/part_text.hpp"

#include <algorithm>
#include <string>

#include "core/crc32.hpp"
#include "deflate/inflate_ahead.hpp"
#include "deflate/raw_inflate.hpp"
#include "format/zip_constants.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr size_t kStoredPiece = 256 * 1024;
// Parts declared to inflate to this many bytes or more are inflated on a
// thread of their own while they are rewritten.
constexpr uint64_t kInflatedAhead = uint64_t{8} << 20;

}  // namespace

// Feeds the text of a model part, stored or inflated, to `consume` in pieces
// until it returns false; refuses a part read to its end that does not
// inflate to its declared size and CRC-32.
void ReadPartText(std::span<const uint8_t> data, const SourceEntry& e,
                  const std::function<bool(std::string_view)>& consume) {
  const std::span<const uint8_t> stored = data.subspan(e.data_offset, e.compressed_size);
  uint32_t crc = 0;
  bool wanted = true;
  const auto text = [&](std::span<const uint8_t> bytes) {
    wanted = consume({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
  const auto piece = [&](std::span<const uint8_t> bytes) {
    crc = UpdateCrc32(crc, bytes.data(), bytes.size());
    text(bytes);
  };
  bool complete = true;
  if (e.method == kMethodStored) {
    complete = e.uncompressed_size == e.compressed_size;
    for (size_t at = 0; complete && wanted && at < stored.size(); at += kStoredPiece) {
      piece(stored.subspan(at, std::min(kStoredPiece, stored.size() - at)));
    }
  } else if (e.uncompressed_size < kInflatedAhead) {
    RawInflater inflater;
    complete = inflater.Inflate(stored, e.uncompressed_size, [&](std::span<const uint8_t> bytes) {
      piece(bytes);
      if (!wanted) inflater.Stop();
    });
  } else {
    InflateAhead inflater(stored, e.uncompressed_size);  // it computes the CRC-32 too
    for (auto next = inflater.Next(); wanted && !next.empty(); next = inflater.Next()) text(next);
    complete = inflater.complete();
    crc = inflater.crc();
  }
  if (!wanted) return;
  if (!complete || crc != e.crc32) {
    RefusePackage("model part \"" + std::string(e.name) +
                  "\" is damaged (its data does not give its declared size and CRC-32)");
  }
}

}  // namespace ovelund_3mf::detail
