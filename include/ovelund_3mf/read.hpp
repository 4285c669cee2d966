// Reading a 3MF package back into a Document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf {

// Reads the package in `package` into a Document that owns its meshes
// (Document::owned_meshes; every object's view points into them), so it
// outlives `package`.
//
// The root model is the part the package relationship of the 3D model type
// names. Read: unit, language, metadata, the namespaces the model element
// declares, base material and colour groups, objects (mesh and component
// objects with their type, name, part number, material, triangle properties,
// metadata and UUID) and build items. The package thumbnail becomes
// Document::thumbnail; every other part with its content type, every other
// relationship and the content-type defaults become the custom parts,
// relationships and content types, so that writing the document again keeps
// them. A package in the production layout this library writes reads back
// into the same production settings. Objects and groups of other model
// parts whose ids clash with ids already taken get new ids, the
// references of their part following them (a reference names a resource
// of its own part or of the part its p:path names). Namespaces may be declared on
// any element. Unknown elements of optional extensions are passed over,
// with the properties that name the resources among them (textures,
// composite materials, multiproperties). A package may have no build item
// or no object; such a document is refused only when written.
//
// Throws InputError for anything that is not a valid package, naming the
// part and the problem: no ZIP directory, a missing part or relationship,
// damaged or oversized data, malformed XML or numbers, references to
// missing objects, vertices or materials, component cycles, an extension
// the package requires that is not read. Memory stays a small multiple of
// the package's size, whatever its headers declare.
Document ReadPackage(std::span<const uint8_t> package);

// ReadPackage of the file at `path`, mapped rather than read into memory.
// IOError naming `path` and the reason when it cannot be read or is not a
// regular file.
Document ReadFile(const std::filesystem::path& path);

}  // namespace ovelund_3mf
