// RGBA pixels to PNG bytes in memory with libpng's simplified API, failures turned into IOError.
#include "render/png_image.hpp"

#include <png.h>

#include <string>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

[[noreturn]] void Fail(const png_image& image) {
  throw IOError(std::string("Failed to encode the thumbnail PNG: ") + image.message);
}

}  // namespace

std::vector<uint8_t> EncodePng(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  // Fast filtering and compression: as small or smaller for pictures like
  // these, in less time.
  image.flags = PNG_IMAGE_FLAG_FAST;
  // The simplified API reports errors in `image.message` instead of jumping
  // out of this function, and writes no time stamp.
  // Room for the largest PNG of this size, so that it is encoded once.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) Fail(image);
  out.resize(size);
  out.shrink_to_fit();
  png_image_free(&image);
  return out;
}

}  // namespace ovelund_3mf::detail
