// Reading back the package marker and the watermark payload of a 3MF package, in memory or in a file.
#include "ovelund_3mf/watermark.hpp"

#include <cstring>
#include <new>

#include "core/mapped_file.hpp"
#include "detect/read_triangles.hpp"
#include "format/package_marker.hpp"

namespace ovelund_3mf {

bool HasL2Signature(std::span<const uint8_t> data) {
  const auto& marker = detail::kPackageMarkerField;
  if (data.size() < marker.size()) return false;
  const uint8_t* pos = data.data();
  const uint8_t* const last = data.data() + (data.size() - marker.size());
  while (pos <= last) {
    const void* hit = std::memchr(pos, marker[0], static_cast<size_t>(last - pos) + 1);
    if (hit == nullptr) return false;
    pos = static_cast<const uint8_t*>(hit);
    if (std::memcmp(pos, marker.data(), marker.size()) == 0) return true;
    ++pos;
  }
  return false;
}

WatermarkResult DetectWatermark(std::span<const uint8_t> data, const std::vector<uint8_t>& key) {
  WatermarkResult result;
  result.has_l2_signature = HasL2Signature(data);
  try {
    detail::FrameSearch search(key);
    const detail::TriangleReadings readings =
        detail::ReadTriangles(data, nullptr, detail::kModelPartsPerPass, &search);
    search.Update(readings, true);
    detail::FillResult(search.Result(), result);
  } catch (const std::bad_alloc&) {
    // Memory ran out on a huge package: report the marker alone.
  }
  return result;
}

bool HasL2SignatureInFile(const std::filesystem::path& path) {
  const detail::MappedFile file(path);
  return HasL2Signature(file.bytes());
}

WatermarkResult DetectWatermarkInFile(const std::filesystem::path& path, const std::vector<uint8_t>& key) {
  const detail::MappedFile file(path);
  return DetectWatermark(file.bytes(), key);
}

}  // namespace ovelund_3mf
