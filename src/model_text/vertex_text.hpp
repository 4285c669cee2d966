// Vertex coordinates read from model text: decimal numbers and vertex tags.
#pragma once

#include <optional>
#include <string_view>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// A number as model text writes one: an optional sign, digits with an
// optional fraction, an optional exponent; the whole of `text`. Close to the
// nearest double (within a few units in the last place), which is all the
// anchor's length ratios need.
std::optional<double> ParseDecimal(std::string_view text);

// The float nearest `value` (infinities past the largest finite one), where
// a plain conversion of a value out of the float range would be undefined.
float NearestFloat(double value);

// The coordinates at the start of `body` in the form writers give them,
// ` x="…" y="…" z="…"` (each a number as ParseDecimal reads one, converted to
// float), with the number of bytes they take in `length`; nothing when the
// body starts otherwise.
std::optional<Vec3f> ReadOrderedCoordinates(std::string_view body, size_t& length);

// The position of a vertex tag's body (" x=\"1\" y=\"2\" z=\"3\"/"); NaN
// coordinates where an attribute is missing or not a number.
Vec3f ParseVertexTag(std::string_view body);

}  // namespace ovelund_3mf::detail
