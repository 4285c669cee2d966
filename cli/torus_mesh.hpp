// A closed torus mesh of any size, for samples, tests and benchmarks.
#pragma once

#include <cstdint>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// A torus around the z axis with `rings` steps around the axis and `sides`
// steps around the tube: rings * sides vertices, 2 * rings * sides outward-
// facing triangles. Radii in millimetres; the torus rests on z = 0.
// `rings` and `sides` must be at least 3.
Mesh MakeTorus(uint32_t rings, uint32_t sides, float major_radius = 30.0f,
               float minor_radius = 10.0f);

}  // namespace ovelund_3mf::cli
