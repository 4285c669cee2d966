// Content types and relationship types of a 3MF package's OPC parts, as written and read.
#pragma once

#include <string_view>

namespace ovelund_3mf::detail {

inline constexpr std::string_view kModelContentType =
    "application/vnd.ms-package.3dmanufacturing-3dmodel+xml";
inline constexpr std::string_view kRelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view kThumbnailRelationshipType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
inline constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNs =
    "http://schemas.openxmlformats.org/package/2006/content-types";
// The extensions whose Default entries every package carries.
inline constexpr std::string_view kRelationshipsExtension = "rels";
inline constexpr std::string_view kModelExtension = "model";

}  // namespace ovelund_3mf::detail
