// Rendering a picture of a document's build: a PNG for the package thumbnail or for anyone.
#pragma once

#include <cstdint>
#include <vector>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf {

// Where the picture is taken from. The build's z axis is up and its front
// looks towards -y.
enum class ThumbnailView : int {
  // From the front right, above: the usual view of a slicer's plate.
  ThreeQuarter = 0,
  // Straight down.
  Top = 1,
  // From the front, level.
  Front = 2,
};

struct ThumbnailOptions {
  // Image size in pixels, each from 1 to kMaxThumbnailSide.
  uint32_t width = 256;
  uint32_t height = 256;
  ThumbnailView view = ThumbnailView::ThreeQuarter;
};

inline constexpr uint32_t kMaxThumbnailSide = 4096;

// An RGBA PNG of every build item of `doc` with its transform (components
// resolved), seen from `options.view` in parallel projection, fitted to the
// build's bounds with a small margin, hidden surfaces removed, shaded by a
// fixed light, in the model's colours (object, base material and colour
// group colours, per triangle or per corner; a neutral grey otherwise), on a
// transparent background with antialiased edges. The same document and
// options give the same bytes on any machine and thread count. Memory
// grows with the image, not with the mesh. The document need not validate:
// triangles with an index past their vertices are passed over. InputError
// for a size of 0 or above kMaxThumbnailSide, a view outside ThumbnailView,
// components that lead back to their own object, or a build that places
// more than 2^32 vertices.
std::vector<uint8_t> RenderThumbnail(const Document& doc, const ThumbnailOptions& options = {});

}  // namespace ovelund_3mf
