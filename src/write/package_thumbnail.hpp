// The package thumbnail a write draws for a document that brings none of its own.
#pragma once

#include <optional>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail {

// True when `doc` brings its own package thumbnail: Document::thumbnail, a
// custom part where the writer puts a PNG thumbnail, or a package-level
// custom relationship of the thumbnail type.
bool HasOwnPackageThumbnail(const Document& doc);

// The PNG that WriteOptions::rendered_thumbnail asks for, drawn from `doc`;
// nothing when the option is empty or the document has its own thumbnail.
std::optional<Thumbnail> RenderedPackageThumbnail(const Document& doc, const WriteOptions& options);

}  // namespace ovelund_3mf::detail
