// The model XML writer: streams the text of one 3MF model part to a chunk sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ovelund_3mf/document.hpp"
#include "serialize/chunk_buffer.hpp"
#include <cstdint>
#include <vector>

#include "serialize/line_progress.hpp"
#include "serialize/mesh_lines.hpp"

namespace ovelund_3mf::detail {

enum ModelPartKind { Root = 0, External = 1 };

// What PrusaSlicer reads from a model part besides the core: its namespace
// and project metadata, and the extruder each triangle is painted with.
struct SlicerProject {
  // By position in Document::objects: one extruder per triangle (0: the
  // object's own), or empty for an object without painting.
  std::vector<std::vector<uint8_t>> painting;
};

// How one model part is written.
struct ModelPartOptions {
  ModelPartKind kind = Root;
  // No indentation.
  bool compact_xml = false;
  // Significant digits of vertex coordinates.
  int vertex_precision = 9;
  // One byte per triangle of the whole document (length 0: stored order), and
  // the stream index of this part's first triangle.
  TriangleRotation rotation;
  // Counts the part's vertex and triangle lines when not null.
  LineProgress* progress = nullptr;
  // PrusaSlicer's project data, when not null.
  const SlicerProject* slicer = nullptr;
};

// Writes the model part of `doc` to `sink`. When the writer fails it still
// passes on what it has staged, then rethrows. A "p:UUID" attribute that
// `custom_namespaces` gives no "p" prefix for gets the production namespace
// declared on the model element.
void WriteModelXml(const Document& doc, const ModelPartOptions& options,
                   const ModelChunkSink& sink);

}  // namespace ovelund_3mf::detail
