// Slicer painting in triangle tags, as marking and detection read it: found, and re-expressed for turned corners.
// Marking turns a painted triangle's corners only when every painting value
// of its tag can be re-expressed for them; detection reads the same tags
// here, so that it passes over exactly the triangles marking leaves alone.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "format/slicer_painting.hpp"

namespace ovelund_3mf::detail {

// Appends to `out` the painting value `value` re-expressed for the
// triangle's corners turned by `turn` steps (0, 1 or 2: row `turn` of
// kTriRotation, which writes the corner at position `turn` first), so that
// every slicer paints the same regions on the turned triangle. The result
// has the length of `value`; an empty value stays empty. False, and nothing
// appended, when the value cannot be re-expressed safely: not exactly one
// tree of upper-case hex digits, deeper than kMaxPaintDepth, longer than a
// triangle tag is read (kLongestTriangleTag), a special side past 2 (or
// other than 0 with three sides split), or an extended state digit past
// kPaintLastPlainStateDigit.
bool TurnPainting(std::string_view value, unsigned turn, std::string& out);

// Whether TurnPainting re-expresses `value`.
bool PaintingTurns(std::string_view value);

// One painting attribute of a triangle tag: which of kPaintingAttributeNames,
// and its value as it lies in the tag's text.
struct PaintingValue {
  size_t name = 0;
  std::string_view value;
};

// The painting attributes of a triangle tag, read from its body (the text
// after the tag's name up to its '>'): each name of kPaintingAttributeNames
// after white space, then '=' (white space around it allowed) and a value in
// double or single quotes.
struct TagPainting {
  std::array<PaintingValue, kPaintingAttributeNames.size()> values{};
  size_t count = 0;
  // Marking may turn the triangle: every value found re-expresses, and no
  // painting attribute is given twice or without a quoted value.
  bool turnable = true;
};
TagPainting ReadTagPainting(std::string_view body);

}  // namespace ovelund_3mf::detail
