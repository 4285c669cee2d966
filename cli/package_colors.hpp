// The colour of each triangle of a read 3MF package, from its colour groups and base materials.
#pragma once

#include <optional>
#include <vector>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::cli {

// Per triangle of `object`: the colour its property names (the mean of its
// three corners' colours), else the object's own colour, else none. A
// reference to a group or index the document lacks gives none.
std::vector<std::optional<Color>> TriangleColors(const Document& doc, const Object& object);

}  // namespace ovelund_3mf::cli
