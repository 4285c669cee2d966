// Where the generated parts of a package go: the paths the writer derives from a document.
#include "core/part_layout.hpp"

#include <algorithm>

#include "format/part_names.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {

// Derives the package paths of generated parts from the document's production settings, objects,
// thumbnail and custom relationships. The production flags choose between no object parts, one
// merged part, and one part per mesh object; GeneratedPartPaths combines that choice with the
// fixed parts. Sources are normalized before their relationship paths are built, so different
// spellings of one source meet in one path.
std::string NormalizePartPath(const std::string& path) {
  if (path.empty()) throw InputError("OPC part path is empty");
  std::string normalized = path;
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  // For a path made only of slashes the search returns npos, so erase empties the string and the
  // check below throws. "\a\b" ends as "a/b".
  normalized.erase(0, normalized.find_first_not_of('/'));
  if (normalized.empty()) throw InputError("OPC part path is empty after normalization");
  return normalized;
}

std::string AbsolutePartName(std::string_view path) {
  std::string name;
  name.reserve(path.size() + 1);
  return name.append("/").append(path);
}

bool SplitsObjectsIntoParts(const Document& doc) {
  return doc.production.enabled && !doc.production.merge_objects;
}

bool HasOwnObjectPart(const Object& object) { return object.components.empty(); }

// `index` is read only in the split layout, where it must be below the object count.
std::optional<size_t> ObjectPartNumber(const Document& doc, size_t index) {
  if (!doc.production.enabled) return std::nullopt;
  if (doc.production.merge_objects) return 1;
  if (!HasOwnObjectPart(doc.objects[index])) return std::nullopt;
  return index + 1;
}

// Numbers follow object positions, so component objects leave gaps: mesh, component, mesh gives
// {1, 3}. The merged layout gives {1} even for a document without objects.
std::vector<size_t> ObjectPartNumbers(const Document& doc) {
  if (!doc.production.enabled) return {};
  if (doc.production.merge_objects) return {1};
  std::vector<size_t> numbers;
  for (size_t i = 0; i < doc.objects.size(); ++i) {
    if (const auto number = ObjectPartNumber(doc, i)) numbers.push_back(*number);
  }
  return numbers;
}

std::string ThumbnailPath(const Thumbnail& thumbnail) {
  return thumbnail.content_type == "image/jpeg" ? "Metadata/thumbnail.jpeg"
                                                : "Metadata/thumbnail.png";
}

std::string RelationshipPartPath(const std::string& source) {
  // An empty source stands for the package itself and must bypass NormalizePartPath, which throws
  // on it.
  return RelationshipsPartOf(source.empty() ? source : NormalizePartPath(source));
}

// Duplicates are kept: two custom relationships with the same source add the same path twice.
std::vector<std::string> GeneratedPartPaths(const Document& doc) {
  std::vector<std::string> paths{std::string(kContentTypesPath), std::string(kRootModelPath),
                                 RelationshipPartPath("")};
  if (doc.thumbnail && !doc.thumbnail->data.empty()) paths.push_back(ThumbnailPath(*doc.thumbnail));
  if (doc.production.enabled) {
    paths.push_back(RelationshipPartPath(std::string(kRootModelPath)));
  }
  for (const size_t k : ObjectPartNumbers(doc)) paths.push_back(ObjectPartPath(k));
  for (const CustomRelationship& rel : doc.custom_relationships) {
    // An empty source is skipped below too; its path is already in the list from the start.
    const std::string& source = rel.source_part;
    // A source made only of slashes is refused by the write itself.
    if (source.find_first_not_of("/\\") == std::string::npos) continue;
    paths.push_back(RelationshipPartPath(NormalizePartPath(source)));
  }
  return paths;
}

}  // namespace ovelund_3mf::detail
