// Test helpers for the serialization tests: small documents and captured model text.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core_fixtures.hpp"
#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/errors.hpp"
#include "serialize/model_xml.hpp"
#include "serialize/opc.hpp"

namespace serialize_test {

using namespace ovelund_3mf;
using ovelund_3mf::testing::InputErrorOf;
using ovelund_3mf::testing::OneTriangle;

// Adds a mesh object that owns `mesh` through the document's mesh storage.
inline Object& AddMeshObject(Document& doc, uint32_t id, std::string name, Mesh mesh) {
  doc.owned_meshes.push_back(std::move(mesh));
  Object object;
  object.id = id;
  object.name = std::move(name);
  object.mesh = doc.owned_meshes.back().View();
  doc.objects.push_back(std::move(object));
  return doc.objects.back();
}

// Object 1 "Cube" (one triangle) and one identity build item of it.
inline Document MinimalDocument() {
  Document doc;
  AddMeshObject(doc, 1, "Cube", OneTriangle());
  doc.build_items.push_back(BuildItem{1, {}, {}, {}});
  return doc;
}

// Vertex i is (i, i + 0.5, -0.25). Triangle i is a rotation (by i mod 3) of
// (i mod 97, i mod 89 + 100, i mod 83 + 200), so all three canonical starts
// occur; its property is (i mod 3, i, i + 1, i + 2).
inline Mesh BigMesh(size_t vertices, size_t triangles) {
  Mesh mesh;
  for (size_t i = 0; i < vertices; ++i) {
    const float f = static_cast<float>(i);
    mesh.vertices.push_back({f, f + 0.5f, -0.25f});
  }
  for (size_t i = 0; i < triangles; ++i) {
    const auto v = static_cast<uint32_t>(i);
    const uint32_t a = v % 97, b = v % 89 + 100, c = v % 83 + 200;
    const IndexTriangle rotations[] = {{a, b, c}, {b, c, a}, {c, a, b}};
    mesh.triangles.push_back(rotations[i % 3]);
    mesh.triangle_properties.push_back({v % 3, v, v + 1, v + 2});
  }
  return mesh;
}

// Rotation value i mod 2 for triangle i.
inline std::vector<uint8_t> RotationStream(size_t triangles) {
  std::vector<uint8_t> stream(triangles);
  for (size_t i = 0; i < triangles; ++i) stream[i] = static_cast<uint8_t>(i % 2);
  return stream;
}

struct ModelRender {
  bool compact = false;
  int precision = 9;
  std::span<const uint8_t> rotation;
  size_t rotation_base = 0;
};

// The chunks that WriteModelXml hands to its sink, in order.
inline std::vector<std::string> ModelChunks(const Document& doc, detail::ModelPartKind kind,
                                            const ModelRender& r = {}) {
  std::vector<std::string> chunks;
  const detail::ModelChunkSink sink = [&chunks](const char* data, size_t size) {
    chunks.emplace_back(data, size);
  };
  detail::ModelPartOptions options;
  options.kind = kind;
  options.compact_xml = r.compact;
  options.vertex_precision = r.precision;
  options.rotation = {r.rotation.data(), r.rotation.size(), r.rotation_base};
  detail::WriteModelXml(doc, options, sink);
  return chunks;
}

// The whole text of the model part.
inline std::string ModelText(const Document& doc, detail::ModelPartKind kind = detail::Root,
                             const ModelRender& r = {}) {
  std::string text;
  for (const std::string& chunk : ModelChunks(doc, kind, r)) text += chunk;
  return text;
}

// The lines of `text` that contain `needle`.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Equality of long texts; a failure names the first difference instead of
// printing both texts.
inline ::testing::AssertionResult SameText(const std::string& actual,
                                           const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const size_t from = at < 60 ? 0 : at - 60;
  return ::testing::AssertionFailure()
         << "texts of " << actual.size() << " and " << expected.size()
         << " bytes differ at byte " << at << "\n  actual:   ..." << actual.substr(from, 120)
         << "\n  expected: ..." << expected.substr(from, 120);
}

inline std::string PartText(const detail::OpcPart& part) {
  return std::string(part.data.begin(), part.data.end());
}

inline std::vector<std::string> PartPaths(const std::vector<detail::OpcPart>& parts) {
  std::vector<std::string> paths;
  for (const auto& part : parts) paths.push_back(part.path_in_zip);
  return paths;
}

// The part at `path`; fails the test when there is none.
inline std::string PartTextAt(const std::vector<detail::OpcPart>& parts, const std::string& path) {
  for (const auto& part : parts) {
    if (part.path_in_zip == path) return PartText(part);
  }
  ADD_FAILURE() << "no part " << path;
  return {};
}

}  // namespace serialize_test
