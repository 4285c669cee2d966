// OPC package assembly: every part of a package except the streamed model parts.
#include "serialize/opc.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "ovelund_3mf/errors.hpp"
#include "serialize/production_root.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr std::string_view kContentTypesContentType = "application/xml";
// Only sizes the reserve calls below; a longer line makes the string grow and loses nothing.
constexpr size_t kBytesPerEntryLine = 128;

// Relationships keyed by source part; "" is the package itself.
using RelationshipsBySource = std::unordered_map<std::string, std::vector<OpcRelationship>>;
// Part path -> content type; the first registration of a path wins.
using OverrideCandidates = std::unordered_map<std::string, std::string>;
using ContentTypeMap = std::map<std::string, std::string>;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string Str(std::string_view text) { return std::string(text); }

// Compares whole segments, so "a/../b" is caught while "a..b" and empty segments pass. The last
// segment ends at path.size(), where the search stops; after a trailing slash that segment is
// empty, and substr at the very end is still valid.
bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  while (true) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    if (end == path.size()) return false;
    start = end + 1;
  }
}

// A part path given by the caller: normalized, and refused when a segment
// would move within the package.
std::string NormalizeCustomPartPath(const std::string& path) {
  std::string normalized = NormalizePartPath(path);
  // Checks the normalized text, the form that is used as the part's path; the message quotes the
  // path as the caller wrote it.
  if (HasDotSegment(normalized)) {
    throw InputError("OPC part path has a '.' or '..' segment: " + path);
  }
  return normalized;
}

// Both "" and "/" give the empty key, so custom relationships of the package join the same list as
// "rel0" and "rel-thumb" and end up in one ".rels" part.
std::string RelationshipSource(const std::string& source_part) {
  if (source_part.empty() || source_part == "/") return {};
  return NormalizeCustomPartPath(source_part);
}

// The document's own thumbnail when it has one, else `added` (may be null).
const Thumbnail* PackageThumbnail(const Document& doc, const Thumbnail* added) {
  // A thumbnail without bytes counts as none, so `added` can still take its place. The result
  // points into `doc` or at the caller's object and owns nothing.
  if (doc.thumbnail && !doc.thumbnail->data.empty()) return &*doc.thumbnail;
  return added != nullptr && !added->data.empty() ? added : nullptr;
}

// Adds the thumbnail part and its package relationship; returns the part's path.
std::string AddThumbnail(const Thumbnail& thumbnail, std::vector<OpcPart>& parts,
                         RelationshipsBySource& relationships) {
  std::string path = ThumbnailPath(thumbnail);
  parts.push_back({path, thumbnail.content_type, thumbnail.data});
  relationships[""].push_back({"rel-thumb", Str(kThumbnailRelationshipType), AbsolutePartName(path)});
  return path;
}

void AddCustomRelationships(const Document& doc, RelationshipsBySource& relationships) {
  for (const CustomRelationship& rel : doc.custom_relationships) {
    relationships[RelationshipSource(rel.source_part)].push_back({rel.id, rel.type, rel.target});
  }
}

void AddCustomParts(const Document& doc, std::vector<OpcPart>& parts,
                    OverrideCandidates& overrides) {
  for (const CustomPart& part : doc.custom_parts) {
    std::string path = NormalizeCustomPartPath(part.path_in_zip);
    // A part without a content type gets no override and depends on a default entry for its
    // extension. This has to come before the push_back, which moves `path` away.
    if (!part.content_type.empty()) overrides.try_emplace(path, part.content_type);
    parts.push_back({std::move(path), part.content_type, part.data});
  }
}

// Adds the bytes of the root model only. The object parts get just an override and a relationship
// from the root model: part 2 is registered under the id "rel-obj-2".
void AddProductionParts(const Document& doc, std::vector<OpcPart>& parts,
                        RelationshipsBySource& relationships, OverrideCandidates& overrides) {
  parts.push_back({Str(kRootModelPath), Str(kModelContentType),
                   Bytes(BuildProductionRootModel(doc))});
  // Creates the list when no custom relationship has the root model as its source, and otherwise
  // appends to those. With no object parts the list can stay empty.
  auto& root_relationships = relationships[Str(kRootModelPath)];
  for (const size_t k : ObjectPartNumbers(doc)) {
    const std::string path = ObjectPartPath(k);
    overrides.try_emplace(path, kModelContentType);
    root_relationships.push_back(
        {"rel-obj-" + std::to_string(k), Str(kModelRelationshipType), AbsolutePartName(path)});
  }
}

// Takes the list by value because it sorts it. Ids compare as text, so "rel-obj-10" comes before
// "rel-obj-2", and "rel0" comes after "rel-thumb" because '-' sorts below '0'. Equal ids keep the
// order in which they were added.
std::string RelationshipsText(std::vector<OpcRelationship> relationships) {
  std::stable_sort(relationships.begin(), relationships.end(),
                   [](const OpcRelationship& a, const OpcRelationship& b) { return a.id < b.id; });
  std::string text;
  // The two extra lines allow for the declaration and the enclosing element: three relationships
  // reserve 5 * 128 = 640 bytes.
  text.reserve((relationships.size() + 2) * kBytesPerEntryLine);
  text.append(kXmlDeclaration);
  text.append("<Relationships xmlns=\"").append(kRelationshipsNs).append("\">\n");
  for (const OpcRelationship& rel : relationships) {
    text.append("  <Relationship Target=\"").append(EscapeXml(rel.target));
    text.append("\" Id=\"").append(EscapeXml(rel.id));
    text.append("\" Type=\"").append(EscapeXml(rel.type)).append("\"/>\n");
  }
  text.append("</Relationships>\n");
  return text;
}

// One ".rels" part per source, sources in byte order.
void AddRelationshipParts(const RelationshipsBySource& relationships,
                          std::vector<OpcPart>& parts) {
  std::vector<std::string> sources;
  sources.reserve(relationships.size());
  for (const auto& [source, list] : relationships) {
    // A list can exist without entries, since looking up a source creates it; such a source gets
    // no ".rels" part.
    if (!list.empty()) sources.push_back(source);
  }
  // The hash map has no defined iteration order; sorting makes the same document give the same
  // sequence of parts.
  std::sort(sources.begin(), sources.end());
  for (const std::string& source : sources) {
    parts.push_back({RelationshipPartPath(source), Str(kRelationshipsContentType),
                     Bytes(RelationshipsText(relationships.at(source)))});
  }
}

// Leading dots removed, then lower-cased.
std::string NormalizeExtension(const std::string& extension) {
  // ".STL" becomes "stl"; an empty extension or one made only of dots throws.
  const size_t first = extension.find_first_not_of('.');
  if (first == std::string::npos) throw InputError("Content type extension is empty");
  std::string normalized = extension.substr(first);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : normalized) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return normalized;
}

// The two built-in entries go in first, so a custom "model" or "rels" entry is accepted when it
// repeats the same type and throws when it differs.
ContentTypeMap DefaultEntries(const Document& doc) {
  ContentTypeMap defaults;
  AddContentTypeEntry(defaults, "rels", Str(kRelationshipsContentType), "default");
  AddContentTypeEntry(defaults, "model", Str(kModelContentType), "default");
  for (const CustomContentType& ct : doc.custom_content_types) {
    AddContentTypeEntry(defaults, NormalizeExtension(ct.extension), ct.content_type, "default");
  }
  return defaults;
}

// Candidates are keyed by path as registered. Paths that turn into the same part name here merge
// when their types agree and throw when they don't.
ContentTypeMap OverrideEntries(const OverrideCandidates& candidates) {
  ContentTypeMap overrides;
  for (const auto& [path, content_type] : candidates) {
    AddContentTypeEntry(overrides, AbsolutePartName(NormalizePartPath(path)), content_type, "override");
  }
  return overrides;
}

// Both maps are ordered by key, so the text does not depend on the order of registration.
std::string ContentTypesText(const ContentTypeMap& defaults, const ContentTypeMap& overrides) {
  std::string text;
  text.reserve((defaults.size() + overrides.size() + 2) * kBytesPerEntryLine);
  text.append(kXmlDeclaration);
  text.append("<Types xmlns=\"").append(kContentTypesNs).append("\">\n");
  for (const auto& [extension, content_type] : defaults) {
    text.append("  <Default Extension=\"").append(EscapeXml(extension));
    text.append("\" ContentType=\"").append(EscapeXml(content_type)).append("\"/>\n");
  }
  for (const auto& [part_name, content_type] : overrides) {
    text.append("  <Override PartName=\"").append(EscapeXml(part_name));
    text.append("\" ContentType=\"").append(EscapeXml(content_type)).append("\"/>\n");
  }
  text.append("</Types>\n");
  return text;
}

}  // namespace

void AddContentTypeEntry(std::map<std::string, std::string>& entries, const std::string& key,
                         const std::string& content_type, const std::string& kind) {
  if (key.empty()) throw InputError(kind + " key is empty");
  if (content_type.empty()) throw InputError(kind + " content type is empty");
  const auto [it, inserted] = entries.try_emplace(key, content_type);
  // try_emplace leaves an existing entry untouched, so repeating a key with the same type is
  // harmless and only a different type is an error.
  if (!inserted && it->second != content_type) {
    throw InputError("Conflicting OPC " + kind + " for " + key);
  }
}

// Collects parts, relationships and override candidates side by side, then turns the last two into
// parts of their own. Those steps must stay at the end, as they write out what the earlier ones
// gathered.
std::vector<OpcPart> BuildOpcParts(const Document& doc, std::span<const OpcPart> generated,
                                   const Thumbnail* added_thumbnail) {
  if (doc.objects.empty() || doc.build_items.empty()) {
    throw InputError("3MF document has no mesh/build items");
  }
  std::vector<OpcPart> parts;
  parts.reserve(doc.custom_parts.size() + 8);
  RelationshipsBySource relationships;
  relationships[""].push_back({"rel0", Str(kModelRelationshipType), AbsolutePartName(kRootModelPath)});

  const Thumbnail* thumbnail = PackageThumbnail(doc, added_thumbnail);
  std::string thumbnail_path;
  if (thumbnail != nullptr) thumbnail_path = AddThumbnail(*thumbnail, parts, relationships);
  AddCustomRelationships(doc, relationships);

  OverrideCandidates overrides;
  // Registered before the custom parts: the first registration wins, so a custom part at the root
  // model's path cannot change its content type. The thumbnail's path is protected the same way.
  overrides.try_emplace(Str(kRootModelPath), kModelContentType);
  if (thumbnail != nullptr) overrides.try_emplace(thumbnail_path, thumbnail->content_type);
  AddCustomParts(doc, parts, overrides);
  for (const OpcPart& part : generated) {
    overrides.try_emplace(part.path_in_zip, part.content_type);
    parts.push_back(part);
  }
  if (doc.production.enabled) AddProductionParts(doc, parts, relationships, overrides);

  // Every relationship must be in the map by now. The ".rels" parts themselves need no override,
  // as the "rels" default covers them.
  AddRelationshipParts(relationships, parts);
  const std::string content_types = ContentTypesText(DefaultEntries(doc), OverrideEntries(overrides));
  parts.push_back({Str(kContentTypesPath), Str(kContentTypesContentType), Bytes(content_types)});
  return parts;
}

}  // namespace ovelund_3mf::detail
