// The model XML writer: streams one 3MF model part into an open ZIP entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ovelund_3mf/document.hpp"
#include "serialize/chunk_buffer.hpp"
#include "serialize/line_progress.hpp"

namespace ovelund_3mf::detail {

class StreamingZipWriter;

enum ModelPartKind { Root = 0, External = 1 };

// Row r: positions of a triangle's stored indices in written order, starting at r.
inline constexpr std::array<std::array<uint8_t, 3>, 3> kTriRotation = {{
    {0, 1, 2},
    {1, 2, 0},
    {2, 0, 1},
}};

inline constexpr std::string_view kCoreNs =
    "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

// Lists of more than this many vertices or triangles render on several threads.
inline constexpr size_t kParallelSerializeThreshold = 50'000;

// Position (0, 1 or 2) where the lexicographically smallest rotation of
// (a, b, c) starts; the lowest position wins ties.
constexpr int CanonicalRotationStart(uint32_t a, uint32_t b, uint32_t c) {
  if (b < a) return c < b ? 2 : 1;
  if (b == a) return c < a ? 2 : 0;
  return c <= a ? 2 : 0;
}

// Writes the model part of `doc` through writer.WriteChunk. `rotation` holds one
// byte per triangle of the whole document (or is empty: rotation_len 0);
// `rotation_base` is the stream index of this part's first triangle. The
// part's vertex and triangle lines are counted in `progress` when given.
void WriteModelXml(const Document& doc, ModelPartKind kind, bool compact_xml,
                   int vertex_precision, const uint8_t* rotation, size_t rotation_len,
                   size_t rotation_base, StreamingZipWriter& writer,
                   LineProgress* progress = nullptr);

// The same text, handed to `sink` instead of a ZIP entry. When the writer fails
// it still passes on what it has staged, then rethrows. A "p:UUID" attribute
// that `custom_namespaces` gives no "p" prefix for gets the production
// namespace declared on the model element.
void WriteModelXml(const Document& doc, ModelPartKind kind, bool compact_xml,
                   int vertex_precision, const uint8_t* rotation, size_t rotation_len,
                   size_t rotation_base, const ModelChunkSink& sink,
                   LineProgress* progress = nullptr);

}  // namespace ovelund_3mf::detail
