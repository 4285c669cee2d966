// The model XML writer: streams the text of one 3MF model part to a chunk sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ovelund_3mf/document.hpp"
#include "serialize/chunk_buffer.hpp"
#include "serialize/line_progress.hpp"
#include "serialize/mesh_lines.hpp"

namespace ovelund_3mf::detail {

enum ModelPartKind { Root = 0, External = 1 };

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
};

// Writes the model part of `doc` to `sink`. When the writer fails it still
// passes on what it has staged, then rethrows. A "p:UUID" attribute that
// `custom_namespaces` gives no "p" prefix for gets the production namespace
// declared on the model element.
void WriteModelXml(const Document& doc, const ModelPartOptions& options,
                   const ModelChunkSink& sink);

}  // namespace ovelund_3mf::detail
