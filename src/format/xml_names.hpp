// The XML declaration and the namespaces of the model parts.
#pragma once

#include <string_view>

namespace ovelund_3mf::detail {

// First line of every XML part the writer generates.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

inline constexpr std::string_view kCoreNs =
    "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
inline constexpr std::string_view kProductionNs =
    "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
// The prefix the writer gives the production namespace.
inline constexpr std::string_view kProductionPrefix = "p";
// The Materials extension, for colour groups, and the prefix the writer gives it.
inline constexpr std::string_view kMaterialNs =
    "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
inline constexpr std::string_view kMaterialPrefix = "m";

}  // namespace ovelund_3mf::detail
