// Reading back the package marker and the watermark payload of a 3MF package.
#include "ovelund_3mf/watermark.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "package/l2_marker.hpp"
#include "watermark/detect.hpp"

namespace ovelund_3mf {
namespace detail {
namespace {

// `entry` points into the vector given to ModelPartsInOrder, which must stay alive and unchanged
// while the parts are in use.
struct ModelPart {
  uint32_t order;
  const ZipEntry* entry;
};

// Model entries in reading order; entries with equal keys keep directory order.
std::vector<ModelPart> ModelPartsInOrder(const std::vector<ZipEntry>& entries) {
  std::vector<ModelPart> parts;
  for (const ZipEntry& entry : entries) {
    if (const std::optional<uint32_t> order = ModelPartOrder(entry.name)) {
      parts.push_back({*order, &entry});
    }
  }
  // Stability matters because several names can share order 0, such as the root model and object
  // parts without a plain number.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const ModelPart& a, const ModelPart& b) { return a.order < b.order; });
  return parts;
}

// Feeds text to the scanner and turns each finished triangle into its rotation.
class RotationCollector {
 public:
  // Appends to the caller's vector, so what was collected before a failure stays there for the
  // caller to remove.
  explicit RotationCollector(std::vector<uint8_t>& values) : values_(values) {}

  void Feed(std::string_view text) {
    scanner_.Feed(text, triangles_);
    Drain();
  }
  void Finish() {
    // Gives the scanner its end-of-text call and collects any triangles that produces; call it
    // once, after the last Feed.
    scanner_.Finish(triangles_);
    Drain();
  }

 private:
  void Drain() {
    for (const IndexTriangle& t : triangles_) {
      // The index in `values` serves as the triangle's number for decoding, so every triangle must
      // add exactly one value.
      values_.push_back(static_cast<uint8_t>(RotationOf(t.v1, t.v2, t.v3)));
    }
    // Emptied after each piece, so no triangle is counted twice and the buffer's memory is reused.
    triangles_.clear();
  }

  std::vector<uint8_t>& values_;
  TriangleStreamScanner scanner_;
  std::vector<IndexTriangle> triangles_;
};

constexpr uint64_t kLargestPlainSize = 0xFFFFFFFF;
// Stored text goes to the scanner in pieces, so the triangle buffer holds those of one piece
// rather than of a whole part.
constexpr size_t kStoredPiece = 256 * 1024;

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Appends the rotation of every triangle of one model part. False when the
// part is damaged or unsupported; `values` may then hold a partial tail.
bool ReadPartRotations(std::span<const uint8_t> data, const ZipEntry& entry,
                       std::vector<uint8_t>& values) {
  const std::optional<std::span<const uint8_t>> stored = EntryData(data, entry);
  if (!stored) return false;
  RotationCollector collector(values);
  // ZIP method 0 is stored and 8 is deflate; other methods count as unsupported.
  if (entry.method == 0) {
    // Stored data is not compressed, so differing sizes mean a damaged entry.
    if (entry.uncompressed_size != entry.compressed_size) return false;
    // The last piece takes what is left: 600 KiB is fed as 256, 256 and 88 KiB.
    for (size_t pos = 0; pos < stored->size(); pos += kStoredPiece) {
      collector.Feed(AsText(stored->subspan(pos, std::min(kStoredPiece, stored->size() - pos))));
    }
  } else if (entry.method == 8) {
    if (entry.compressed_size > kLargestPlainSize || entry.uncompressed_size > kLargestPlainSize) {
      return false;
    }
    // Rotations are appended while the data inflates, so a stream that fails midway has already
    // added some; ReadRotations cuts them off again.
    const bool complete = InflateRaw(*stored, entry.uncompressed_size,
                                     [&](std::span<const uint8_t> piece) { collector.Feed(AsText(piece)); });
    if (!complete) return false;
  } else {
    return false;
  }
  collector.Finish();
  return true;
}

// One rotation value per triangle of every readable model part, in reading order.
std::vector<uint8_t> ReadRotations(std::span<const uint8_t> data) {
  // Must outlive the loop, since the ordered parts point into it.
  const std::vector<ZipEntry> entries = FindZipEntries(data);
  std::vector<uint8_t> values;
  for (const ModelPart& part : ModelPartsInOrder(entries)) {
    const size_t before = values.size();
    // Drops the partial tail of a failed part, so the next readable part continues right after the
    // previous good one.
    if (!ReadPartRotations(data, *part.entry, values)) values.resize(before);
  }
  return values;
}

}  // namespace

std::optional<uint32_t> ModelPartOrder(std::string_view name) {
  constexpr std::string_view kObjectStem = "3D/Objects/object_";
  constexpr std::string_view kSuffix = ".model";
  if (!IsModelPartName(name)) return std::nullopt;
  // Names outside the object stem, and "3D/Objects/object_.model" with nothing between stem and
  // suffix, sort with the root model.
  if (!name.starts_with(kObjectStem) || name.size() <= kObjectStem.size() + kSuffix.size()) {
    return 0;
  }
  // Only the length of the suffix is used here; that the name ends in it rests on the
  // IsModelPartName check above.
  const std::string_view digits =
      name.substr(kObjectStem.size(), name.size() - kObjectStem.size() - kSuffix.size());
  uint32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    // "3D/Objects/object_12.model" gives 1, then 12. Past 4294967295 the value wraps like any
    // uint32; it serves only as a sort key.
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

}  // namespace detail

// Searches the raw bytes at every offset without parsing the ZIP structure, so it also works when
// the archive's directory cannot be read.
bool HasL2Signature(std::span<const uint8_t> data) {
  const auto& marker = detail::kL2ExtraField;
  // Also keeps the subtraction below from wrapping.
  if (data.size() < marker.size()) return false;
  const uint8_t* pos = data.data();
  // The last position where a whole marker still fits. It is itself a candidate, hence the `+ 1`
  // in the memchr length, and memcmp never reads past the data.
  const uint8_t* const last = data.data() + (data.size() - marker.size());
  while (pos <= last) {
    const void* hit = std::memchr(pos, marker[0], static_cast<size_t>(last - pos) + 1);
    if (hit == nullptr) return false;
    pos = static_cast<const uint8_t*>(hit);
    if (std::memcmp(pos, marker.data(), marker.size()) == 0) return true;
    // Moves on by one byte only, since a real marker may begin inside a failed match.
    ++pos;
  }
  return false;
}

WatermarkResult DetectWatermark(std::span<const uint8_t> data, const std::vector<uint8_t>& key) {
  WatermarkResult result;
  // Set before the try block, so this answer survives if reading the payload runs out of memory.
  result.has_l2_signature = HasL2Signature(data);
  try {
    const std::vector<uint8_t> values = detail::ReadRotations(data);
    if (values.empty()) return result;
    bool truncated = false;
    std::vector<uint8_t> payload = detail::DecodePayload(key, values, &truncated);
    // An empty payload stands for no frame found. EmbedFrame writes no frame for an empty payload,
    // so the two cases do not clash.
    if (payload.empty()) return result;
    // The payload fields are filled only once decoding has succeeded, so an allocation failure
    // leaves them at their defaults. Exceptions other than bad_alloc pass on to the caller.
    result.has_l1_payload = true;
    result.payload_truncated = truncated;
    result.payload = std::move(payload);
  } catch (const std::bad_alloc&) {
    // Memory ran out on a huge package: report the marker alone.
  }
  return result;
}

}  // namespace ovelund_3mf
