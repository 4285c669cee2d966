// The package thumbnail a write draws for a document that brings none of its own.
#include "write/package_thumbnail.hpp"

#include <string>

#include "core/part_layout.hpp"
#include "format/part_names.hpp"
#include "ovelund_3mf/thumbnail.hpp"
#include "serialize/opc.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr const char* kPngContentType = "image/png";

// A path made only of slashes names no part (the write refuses it).
bool NamesPart(const std::string& path, const std::string& part) {
  if (path.find_first_not_of("/\\") == std::string::npos) return false;
  return SamePartName(NormalizePartPath(path), part);
}

// The package itself, as the package assembly reads a relationship's source.
bool IsPackageSource(const std::string& source) { return source.empty() || source == "/"; }

}  // namespace

bool HasOwnPackageThumbnail(const Document& doc) {
  if (doc.thumbnail && !doc.thumbnail->data.empty()) return true;
  const std::string png_path = ThumbnailPath(Thumbnail{{}, kPngContentType});
  for (const CustomPart& part : doc.custom_parts) {
    if (NamesPart(part.path_in_zip, png_path)) return true;
  }
  for (const CustomRelationship& rel : doc.custom_relationships) {
    if (IsPackageSource(rel.source_part) && rel.type == kThumbnailRelationshipType) return true;
  }
  return false;
}

std::optional<Thumbnail> RenderedPackageThumbnail(const Document& doc, const WriteOptions& options) {
  if (!options.rendered_thumbnail || HasOwnPackageThumbnail(doc)) return std::nullopt;
  return Thumbnail{RenderThumbnail(doc, *options.rendered_thumbnail), kPngContentType};
}

}  // namespace ovelund_3mf::detail
