// The package's own XML parts read: content types and relationships.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovelund_3mf::detail {

// "[Content_Types].xml": Default entries in text order, Overrides by part name.
struct ContentTypes {
  std::vector<std::pair<std::string, std::string>> defaults;  // extension, content type
  std::unordered_map<std::string, std::string> overrides;     // folded part name (no '/'), content type
  std::unordered_map<std::string, std::string> by_extension;  // folded extension, first content type

  // The Override of part `name` (no leading '/'), or "" when it has none.
  std::string OverrideOf(std::string_view name) const;
  // The Override, else the Default of the name's extension, else "".
  std::string Of(std::string_view name) const;
};
ContentTypes ReadContentTypes(std::string_view text, std::string_view part);

// One relationship of a ".rels" part, its values as written (entities replaced).
struct PackageRelationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;  // TargetMode="External"
};
std::vector<PackageRelationship> ReadRelationships(std::string_view text, std::string_view part);

// The source part of relationships part `rels_name` ("" for the package's
// own "_rels/.rels"); nothing when the name is not that of a relationships part.
std::optional<std::string> RelationshipsSource(std::string_view rels_name);

}  // namespace ovelund_3mf::detail
