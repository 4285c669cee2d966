// The order in which the model parts of a package are read, and their triangles numbered.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovelund_3mf::detail {

// Reading order of a model part: 0 for "3D/3dmodel.model", N for
// "3D/Objects/object_N.model", 0 for any other name under "3D/Objects/"
// ending in ".model"; empty for names that are not model parts.
std::optional<uint32_t> ModelPartOrder(std::string_view name);

}  // namespace ovelund_3mf::detail
