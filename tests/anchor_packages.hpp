// Packages watermarked under each anchoring, and the meshes they hold as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/write.hpp"
#include "scan_fixtures.hpp"

namespace ovelund_3mf::testing {

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The key and payload every package here is marked with.
inline const std::vector<uint8_t> kKey = Bytes("seller key");
inline const std::vector<uint8_t> kPayload = Bytes("buyer 0042");

// `mesh` as the one object of a document, built once.
inline Document DocumentOf(Mesh mesh) {
  DocumentBuilder builder;
  builder.AddBuildItem(builder.AddMeshObject("part", std::move(mesh)));
  return builder.Build();
}

// Marks with kPayload under kKey, three triangles to a bit, on `anchor`.
inline WriteOptions MarkedWith(WatermarkAnchor anchor) {
  WriteOptions options;
  options.watermark = {kPayload, kKey, 3, anchor};
  return options;
}

// The mesh as written: vertices as stored, triangles in their written order,
// read back from the package's text.
inline Mesh WrittenMesh(const Mesh& source, WatermarkAnchor anchor) {
  WriteOptions options = MarkedWith(anchor);
  options.compression = WriteOptions::Compression::Store;
  options.compact_xml = true;
  const std::vector<uint8_t> package = WriteToBuffer(DocumentOf(source), options);
  const std::string_view text(reinterpret_cast<const char*>(package.data()), package.size());
  Mesh written;
  written.vertices = source.vertices;
  written.triangles = scan_test::ScanTriangles(text);
  return written;
}

}  // namespace ovelund_3mf::testing
