// Options of the write functions: compression, layout, precision, watermark, thumbnail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ovelund_3mf/thumbnail.hpp"

namespace ovelund_3mf {

// What a triangle's written vertex order is measured from.
enum class WatermarkAnchor : int {
  // The corner with the smallest vertex index. Survives tools that keep the
  // vertex indices (3MF readers and writers, slicers re-exporting 3MF).
  Index = 0,
  // A corner picked by the triangle's shape: the one opposite its longest
  // edge, else opposite its shortest. Also survives re-indexing, welding,
  // triangle soup, STL/OBJ/PLY conversion, moving, rotating, mirroring,
  // uniform scaling and rounding of the coordinates, as long as the triangles
  // keep their order and their corners their cyclic order. Triangles whose
  // edges are too close in length to tell apart carry no bit.
  Geometry = 1,
};

// A payload hidden in the vertex order of the triangles. Empty payload: none.
struct WatermarkConfig {
  std::vector<uint8_t> payload;
  // Key of the keystream; empty gives an all-zero keystream.
  std::vector<uint8_t> key;
  // Triangles per frame bit: 1, 3 or 5; any other value counts as 3.
  int repetition = 3;
  WatermarkAnchor anchor = WatermarkAnchor::Index;
};

// What of a watermark a package holds, as the write and marking functions
// wrote it, or as FitWatermark foresees it; nothing is read back.
struct WatermarkFit {
  // A frame was embedded: the payload was not empty and enough triangles
  // could carry one.
  bool embedded = false;
  // Payload bytes in the frame: the whole payload unless `truncated`.
  size_t payload_bytes = 0;
  // Only the first `payload_bytes` bytes fit; detection reports it truncated.
  bool truncated = false;
  // Triangles per frame bit: 1, 3 or 5 (0 when nothing was embedded). A
  // spread frame puts each bit of its code on 3.
  int repetition = 0;
  WatermarkAnchor anchor = WatermarkAnchor::Index;
  // The geometry anchor spread the frame over the whole mesh under an
  // erasure code, because its carrying triangles did not lie in a row.
  bool spread = false;

  friend bool operator==(const WatermarkFit&, const WatermarkFit&) = default;
};

// Colour in the form a slicer reads, besides the 3MF colour groups that
// viewers and other readers show.
enum class SlicerColors : int {
  Off = 0,
  // PrusaSlicer: each distinct colour prints with its own extruder, numbered
  // by first use. An object of one colour gets that colour's extruder
  // (Metadata/Slic3r_PE_model.config); an object of several colours gets its
  // first colour's extruder, and each triangle of another colour is painted
  // with that colour's extruder (slic3rpe:mmu_segmentation), so that
  // PrusaSlicer opens the package as a project and slices it in colour. A
  // triangle coloured per vertex takes the colour of most of its corners.
  // At most 16 colours; not with the Production Extension split.
  PrusaSlicer = 1,
};

struct WriteOptions {
  enum class Compression : int {
    Store = 0,    // every entry stored
    Deflate = 1,  // deflated unless that does not make a whole entry smaller
    Auto = 2,     // whole entries below compression_threshold stored, else as Deflate
  };

  Compression compression = Compression::Auto;
  size_t compression_threshold = 16384;
  // zlib level; a level zlib refuses stores every entry.
  int deflate_level = 1;
  // Zero timestamps, so equal documents give equal bytes.
  bool deterministic = true;
  // No indentation in the model XML.
  bool compact_xml = false;
  // Significant digits of vertex coordinates, 1 to 58; the write functions
  // refuse other values before writing anything.
  int vertex_precision = 9;
  WatermarkConfig watermark;
  // Off by default; documents without colour are written the same either way.
  SlicerColors slicer_colors = SlicerColors::Off;
  // A picture for a document without a package thumbnail of its own: when
  // set, the write draws the build with RenderThumbnail(doc, these options)
  // and stores the PNG as the package thumbnail ("Metadata/thumbnail.png",
  // its package relationship and content type, as for Document::thumbnail).
  // The document's own thumbnail always wins: a document that has one, or
  // that brings its own part at that path or a package thumbnail
  // relationship of its own, is written exactly as without this option.
  // Width, height and view are checked with the other options, before
  // anything is written. Empty (the default): no picture is drawn, and the
  // package bytes are those of a write without it.
  std::optional<ThumbnailOptions> rendered_thumbnail;
  // Progress of a write, for a progress bar. The unit is a line of mesh data:
  // `total` is the sum over all objects of their vertex and triangle counts,
  // `done` how many of those have been written so far. Called on the thread
  // that called the write function, never from another; about once per 1 %
  // of the total (as the lines leave in batches, steps can be larger); the
  // last call, when the package is complete, has done == total (for
  // WriteToFile it comes before the file is synced and renamed into place).
  // An exception thrown by the callback aborts the write and propagates;
  // WriteToFile then leaves no file behind. Empty (the default): no calls,
  // no cost. The package bytes are the same with or without it.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

}  // namespace ovelund_3mf
