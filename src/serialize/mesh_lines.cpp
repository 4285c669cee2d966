// Rendering of one vertex line and one triangle line of a model part.
#include "serialize/mesh_lines.hpp"

#include <array>
#include <cstring>

#include "format/prusa_project.hpp"
#include "format/triangle_rotation.hpp"
#include "serialize/decimal_digits.hpp"

namespace ovelund_3mf::detail {
namespace {

// Builds vertex and triangle lines by passing a write pointer from one helper to the next, each
// returning the end of what it wrote. No terminator is added and no room is checked, so the caller
// must provide space for the longest line. A triangle's row, found by TriangleRotationRow, decides
// which corner is written first.
char* Put(char* out, std::string_view text) {
  // The empty indentation of compact output may have no data pointer at all,
  // and memcpy must not be handed a null source even for zero bytes.
  if (text.empty()) return out;
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* PutUint32(char* out, uint32_t value) { return WriteUint32(out, value); }

char* PutFloat(char* out, float value, int precision) {
  return out + FormatFloat(out, value, precision);
}

}  // namespace

char* RenderVertexLine(char* out, std::string_view indent, const Vec3f& vertex, int precision) {
  out = Put(out, indent);
  out = Put(out, "<vertex x=\"");
  out = PutFloat(out, vertex.x, precision);
  out = Put(out, "\" y=\"");
  out = PutFloat(out, vertex.y, precision);
  out = Put(out, "\" z=\"");
  out = PutFloat(out, vertex.z, precision);
  return Put(out, "\"/>\n");
}

size_t TriangleRotationRow(const IndexTriangle& triangle, const TriangleRotation& rotation,
                           size_t index) {
  // Without a rotation stream the triangle takes row 0.
  if (rotation.length == 0) return 0;
  const uint8_t step = rotation.stream[rotation.base + index];
  // The stream holds either finished rows or steps counted from the triangle's canonical start,
  // which depends on its vertex indices; only steps need the conversion below.
  if (rotation.holds_rows) return step;
  return RowFrom(CanonicalRotationStart(triangle.v1, triangle.v2, triangle.v3), step);
}

char* RenderTriangleLine(char* out, std::string_view indent, const IndexTriangle& triangle,
                         const TriangleProperty* property, size_t row, uint8_t extruder) {
  // One order serves both vertices and properties. If it is {1, 2, 0}, the vertices 5, 6, 7 are
  // written as 6, 7, 5, and p2, p3, p1 fill the p1 to p3 attributes.
  const auto& order = kTriRotation[row];
  const std::array<uint32_t, 3> v = {triangle.v1, triangle.v2, triangle.v3};
  out = Put(out, indent);
  out = Put(out, "<triangle v1=\"");
  out = PutUint32(out, v[order[0]]);
  out = Put(out, "\" v2=\"");
  out = PutUint32(out, v[order[1]]);
  out = Put(out, "\" v3=\"");
  out = PutUint32(out, v[order[2]]);
  // Closes v3 only, since the optional attributes still have to fit before the end of the tag.
  out = Put(out, "\"");
  if (property != nullptr) {
    // Corner properties travel with their vertices.
    const std::array<uint32_t, 3> p = {property->p1, property->p2, property->p3};
    out = Put(out, " pid=\"");
    out = PutUint32(out, property->pid);
    out = Put(out, "\" p1=\"");
    out = PutUint32(out, p[order[0]]);
    out = Put(out, "\" p2=\"");
    out = PutUint32(out, p[order[1]]);
    out = Put(out, "\" p3=\"");
    out = PutUint32(out, p[order[2]]);
    out = Put(out, "\"");
  }
  // Extruder 0 stands for an unpainted triangle and leaves the attribute out.
  if (extruder != 0) {
    out = Put(out, kPaintingAttribute);
    out = Put(out, WholeTrianglePaintCode(extruder));
    out = Put(out, "\"");
  }
  return Put(out, "/>\n");
}

}  // namespace ovelund_3mf::detail
