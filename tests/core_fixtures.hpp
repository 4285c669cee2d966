// Small meshes shared by the tests, and the messages of what a call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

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

// A unit right triangle at z = 0: 3 vertices, 1 triangle.
inline Mesh OneTriangle() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.triangles = {{0, 1, 2}};
  return m;
}

// A strip of `quads` quads (2 triangles each) along x.
inline Mesh Strip(size_t quads) {
  Mesh m;
  for (size_t i = 0; i <= quads; ++i) {
    m.vertices.push_back({static_cast<float>(i), 0, 0});
    m.vertices.push_back({static_cast<float>(i), 1, static_cast<float>(i % 7)});
  }
  for (uint32_t i = 0; i < quads; ++i) {
    m.triangles.push_back({2 * i, 2 * i + 2, 2 * i + 1});
    m.triangles.push_back({2 * i + 1, 2 * i + 2, 2 * i + 3});
  }
  return m;
}

// The message of the InputError that `f` throws, or a marker when it throws none.
template <typename F>
std::string InputErrorOf(F&& f) {
  try {
    f();
  } catch (const InputError& e) {
    return e.what();
  }
  return "<no InputError>";
}

// The message of whatever exception `f` throws, or a marker when it throws none.
inline std::string ErrorMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace ovelund_3mf::testing
