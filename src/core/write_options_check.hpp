// The checks every write and marking function makes of its options before it writes anything.
#pragma once

#include <string>

#include "ovelund_3mf/thumbnail.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail {

// The vertex precisions the float text honours: every finite float at 58
// significant digits still fits the 64 characters of one number.
inline constexpr int kMinVertexPrecision = 1;
inline constexpr int kMaxVertexPrecision = 58;

// Throws InputError for an option the writer cannot honour.
void CheckWriteOptions(const WriteOptions& options);

// Throws InputError for a picture RenderThumbnail cannot draw: a side of 0
// or above kMaxThumbnailSide, a view outside ThumbnailView. `what` names the
// options in the message ("rendered_thumbnail").
void CheckThumbnailOptions(const ThumbnailOptions& options, const std::string& what);

// Throws InputError for a watermark setting no function can honour (an
// anchor outside the enum); WatermarkPackage and WatermarkFile check it too.
void CheckWatermarkConfig(const WatermarkConfig& config);

}  // namespace ovelund_3mf::detail
