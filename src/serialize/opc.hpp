// OPC package assembly: every part of a package except the streamed model parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/part_layout.hpp"
#include "format/opc_names.hpp"
#include "format/part_names.hpp"
#include "format/xml_names.hpp"
#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// One part of the package with its complete bytes.
struct OpcPart {
  std::string path_in_zip;
  std::string content_type;
  std::vector<uint8_t> data;
};

// One relationship inside a ".rels" part.
struct OpcRelationship {
  std::string id;
  std::string type;
  std::string target;
};

// The whole entries of the package, in writing order: thumbnail, custom parts,
// the `generated` parts (each with its content type as an override),
// production root model, ".rels" parts, "[Content_Types].xml". The thumbnail
// is the document's own; `added_thumbnail` (when given) is written in its
// place, with the same part, relationship and content type, only for a
// document without one.
std::vector<OpcPart> BuildOpcParts(const Document& doc, std::span<const OpcPart> generated = {},
                                   const Thumbnail* added_thumbnail = nullptr);

// Inserts key -> content_type; `kind` is "default" or "override" for messages.
void AddContentTypeEntry(std::map<std::string, std::string>& entries, const std::string& key,
                         const std::string& content_type, const std::string& kind);

}  // namespace ovelund_3mf::detail
