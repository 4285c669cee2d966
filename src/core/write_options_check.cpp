// The checks every write and marking function makes of its options before it writes anything.
#include "core/write_options_check.hpp"

#include <string>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {

// Turns an option value outside its range into an InputError that names the option and the value
// received. CheckWriteOptions tests precision, watermark, slicer colours and thumbnail in that
// order, and the first failure ends the run, so a caller with several bad options hears of one at
// a time. The functions keep no state and return normally when the options pass.
void CheckWriteOptions(const WriteOptions& options) {
  const int precision = options.vertex_precision;
  if (precision < kMinVertexPrecision || precision > kMaxVertexPrecision) {
    throw InputError("vertex_precision must be between " + std::to_string(kMinVertexPrecision) +
                     " and " + std::to_string(kMaxVertexPrecision) + ", got " +
                     std::to_string(precision));
  }
  CheckWatermarkConfig(options.watermark);
  const SlicerColors slicer = options.slicer_colors;
  // A cast can put a number outside the enumerators into the enum, hence the test by name; a new
  // enumerator is rejected until it is listed here.
  if (slicer != SlicerColors::Off && slicer != SlicerColors::PrusaSlicer) {
    throw InputError("slicer_colors must be Off or PrusaSlicer, got " +
                     std::to_string(static_cast<int>(slicer)));
  }
  // An unset thumbnail is valid and skips its checks.
  if (options.rendered_thumbnail) {
    CheckThumbnailOptions(*options.rendered_thumbnail, "rendered_thumbnail");
  }
}

void CheckThumbnailOptions(const ThumbnailOptions& options, const std::string& what) {
  const auto check_side = [&](const char* name, uint32_t side) {
    if (side == 0 || side > kMaxThumbnailSide) {
      throw InputError(what + " " + name + " must be from 1 to " +
                       std::to_string(kMaxThumbnailSide) + ", got " + std::to_string(side));
    }
  };
  check_side("width", options.width);
  check_side("height", options.height);
  const auto view = static_cast<int>(options.view);
  // Relies on ThreeQuarter having the lowest value and Front the highest, with no gaps between.
  if (view < static_cast<int>(ThumbnailView::ThreeQuarter) ||
      view > static_cast<int>(ThumbnailView::Front)) {
    throw InputError(what + " view must be ThreeQuarter, Top or Front, got " +
                     std::to_string(view));
  }
}

void CheckWatermarkConfig(const WatermarkConfig& config) {
  const WatermarkAnchor anchor = config.anchor;
  if (anchor != WatermarkAnchor::Index && anchor != WatermarkAnchor::Geometry) {
    throw InputError("watermark anchor must be Index or Geometry, got " +
                     std::to_string(static_cast<int>(anchor)));
  }
}

}  // namespace ovelund_3mf::detail
