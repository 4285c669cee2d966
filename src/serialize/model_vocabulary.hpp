// Keywords, metadata lines and object start tags shared by the writers of model part text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// The `unit` attribute keyword; values outside the enumeration give "millimeter".
std::string_view UnitName(Unit unit);

// The object `type` attribute keyword; values outside the enumeration give "model".
std::string_view ObjectTypeName(ObjectType type);

// One "<metadata .../>" line per entry with a non-empty name, each after `indent`.
void AppendMetadataLines(std::string& out, std::string_view indent,
                         const std::vector<Metadata>& entries);

// Appends ` transform="..."`, or nothing for an identity within kIdentityTolerance.
void AppendTransformAttribute(std::string& out, const Transform& transform);

// `indent`, then "<object" with the object's id, name, part number, type,
// material and UUID attributes, then ">" and a line break.
void AppendObjectStartTag(std::string& out, std::string_view indent, const Object& object);

}  // namespace ovelund_3mf::detail
