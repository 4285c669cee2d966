// Where the generated parts of a package go: the paths the writer derives from a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// Backslashes to slashes, leading slashes removed; throws on an empty input or
// result. "." and ".." segments are kept (the package assembly rejects them).
std::string NormalizePartPath(const std::string& path);

// "/" + path: the part name as relationship targets and overrides spell it.
std::string AbsolutePartName(std::string_view path);

// True for the production layout with one part per object: each mesh object
// then has a part of its own, and component objects stay in the root model,
// since only the root model may name objects of other parts.
bool SplitsObjectsIntoParts(const Document& doc);

// True when, in that layout, `object` has a part of its own: the mesh objects
// do; the object at position i (from 0) is then in ObjectPartPath(i + 1).
bool HasOwnObjectPart(const Object& object);

// The k of the part "3D/Objects/object_k.model" that holds the object at
// position `index` (from 0): 1 for every object when production merges the
// objects, index + 1 for a mesh object of the one-part-per-object layout;
// nothing for an object written in the root model itself.
std::optional<size_t> ObjectPartNumber(const Document& doc, size_t index);

// The object parts a document has, in the order they are written: {1} when
// production merges the objects, the mesh objects' numbers when it splits
// them, none without production.
std::vector<size_t> ObjectPartNumbers(const Document& doc);

// "Metadata/thumbnail.jpeg" for a JPEG thumbnail, else "Metadata/thumbnail.png".
std::string ThumbnailPath(const Thumbnail& thumbnail);

// RelationshipsPartOf the source normalized (NormalizePartPath); "_rels/.rels"
// for an empty source.
std::string RelationshipPartPath(const std::string& source);

// Every part path the writer generates for `doc` besides the custom parts:
// model parts, thumbnail, ".rels" parts and "[Content_Types].xml". Custom
// relationship sources that cannot be normalized are left out (the write
// refuses them).
std::vector<std::string> GeneratedPartPaths(const Document& doc);

}  // namespace ovelund_3mf::detail
