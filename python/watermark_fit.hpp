// WatermarkFit in Python, and the warning a write or mark gives when its payload does not go in whole.
#pragma once

#include "common.hpp"

namespace ovelund_3mf_python {

// Warns with WatermarkFitWarning when `fit` falls short of `config`; with the
// interpreter lock held. Raises when the warning is turned into an error.
void WarnOnShortfall(const o3::WatermarkFit& fit, const o3::WatermarkConfig& config);

}  // namespace ovelund_3mf_python
