// The Python name of a watermark anchoring, as the reprs show it.
#pragma once

#include "common.hpp"

namespace ovelund_3mf_python {

inline const char* AnchorName(o3::WatermarkAnchor anchor) {
  return anchor == o3::WatermarkAnchor::Geometry ? "Geometry" : "Index";
}

}  // namespace ovelund_3mf_python
