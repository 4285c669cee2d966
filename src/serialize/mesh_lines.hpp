// Rendering of one vertex line and one triangle line of a model part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ovelund_3mf/types.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {

// Deepest indentation of a mesh line (pretty output, level 5).
inline constexpr size_t kMaxLineIndent = 10;

// Room that one rendered line may need.
inline constexpr size_t kMaxVertexLineBytes =
    kMaxLineIndent + std::string_view("<vertex x=\"\" y=\"\" z=\"\"/>\n").size() +
    3 * kMaxFloatChars;
inline constexpr size_t kMaxTriangleLineBytes =
    kMaxLineIndent +
    std::string_view("<triangle v1=\"\" v2=\"\" v3=\"\" pid=\"\" p1=\"\" p2=\"\" p3=\"\"/>\n").size() +
    7 * kMaxUint32Chars + std::string_view(" slic3rpe:mmu_segmentation=\"00\"").size();

// The rotation stream of a write: one byte per triangle of the document, and
// the stream index of the first triangle of the current mesh.
struct TriangleRotation {
  const uint8_t* stream = nullptr;
  size_t length = 0;  // 0: every triangle keeps its stored order
  size_t base = 0;
  // False: each byte is a step (0 or 1) from the triangle's canonical start,
  // its smallest index. True: each byte is the row of kTriRotation itself.
  bool holds_rows = false;
};

// Renders `indent` and the vertex line at `out`, which has kMaxVertexLineBytes
// of room; returns the end. Coordinates get `precision` significant digits.
char* RenderVertexLine(char* out, std::string_view indent, const Vec3f& vertex, int precision);

// The row of kTriRotation in which triangle `index` of the mesh is written.
size_t TriangleRotationRow(const IndexTriangle& triangle, const TriangleRotation& rotation,
                           size_t index);

// Renders `indent` and the triangle line at `out`, which has
// kMaxTriangleLineBytes of room; returns the end. Indices and, when `property`
// is not null, the corner properties are written in the order of `row`; an
// `extruder` other than 0 paints the whole triangle with it for PrusaSlicer.
char* RenderTriangleLine(char* out, std::string_view indent, const IndexTriangle& triangle,
                         const TriangleProperty* property, size_t row, uint8_t extruder = 0);

}  // namespace ovelund_3mf::detail
