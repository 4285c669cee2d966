// The start of every model part: XML declaration and the model element's attributes.
#pragma once

#include <string>
#include <string_view>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// The XML declaration, then "<model" with the unit, the language and the core
// namespace. The caller adds further namespaces and closes the tag.
void AppendModelTagStart(std::string& out, const Document& doc);

// ` xmlns:PREFIX="URI"` for each of the document's namespaces with a prefix,
// in their order, leaving out the one whose prefix is `skipped_prefix`.
void AppendPrefixedNamespaces(std::string& out, const Document& doc,
                              std::string_view skipped_prefix = {});

// The production namespace, declared under its prefix.
void AppendProductionNamespace(std::string& out);

// The materials namespace, declared under its prefix.
void AppendMaterialNamespace(std::string& out);

}  // namespace ovelund_3mf::detail
