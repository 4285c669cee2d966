// Small meshes and documents shared by the core tests.
#pragma once

#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::testing {

// A tetrahedron: 4 vertices, 4 triangles.
inline Mesh Tetrahedron() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  return m;
}

// The message of the InputError that `f` throws; fails the test if it throws nothing.
template <typename F>
std::string InputErrorOf(F&& f) {
  try {
    f();
  } catch (const InputError& e) {
    return e.what();
  }
  return "<no InputError>";
}

}  // namespace ovelund_3mf::testing
