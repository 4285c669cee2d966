// libFuzzer target: detection over arbitrary bytes must return a consistent
// result without faults, reading no more part data than the input holds, and
// the piecewise triangle scanner must agree with the whole-text one; the
// bytes read as relationships give part names that resolve cleanly; the
// slicer painting of a tag is read within bounds and re-expressed only to
// values that turn back after three steps; marking
// the same bytes as a package either refuses them with InputError or gives a
// package that detection reads without faults. The tool's mesh readers (STL,
// OBJ, PLY, MTL) either refuse the bytes with ReadError or give a mesh whose
// colours, parts and indices agree with it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/read_triangles.hpp"
#include "model_text/part_order.hpp"
#include "model_text/relationships.hpp"
#include "model_text/painting_text.hpp"
#include "imported_mesh.hpp"
#include "mesh_reader.hpp"
#include "mtl_reader.hpp"
#include "read_error.hpp"
#include "triangle_filter.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/mark.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "scan_fixtures.hpp"
#include "watermark/decode.hpp"

namespace {

// The key the seed packages are written with, so mutations of them reach the
// frame decoder with a matching keystream.
const std::vector<uint8_t> kSeedKey = {'f', 'u', 'z', 'z', ' ', 'k', 'e', 'y'};

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckDetection(std::span<const uint8_t> data, const std::vector<uint8_t>& key) {
  const ovelund_3mf::WatermarkResult result = ovelund_3mf::DetectWatermark(data, key);
  Require(result.has_l2_signature == ovelund_3mf::HasL2Signature(data));
  Require(result.has_l1_payload == !result.payload.empty());
  Require(result.has_l1_payload || !result.payload_truncated);
  Require(result.payload.size() <= 0xFFFF);
}

void CheckWorkBound(std::span<const uint8_t> data) {
  ovelund_3mf::detail::DetectionWork work;
  const std::vector<uint8_t> values = ovelund_3mf::detail::ReadTriangles(data, &work).index_rotations;
  Require(work.bytes_consumed <= data.size());
  Require(values.size() <= ovelund_3mf::detail::kMaxFrameValues);
}

void CheckPiecewiseScan(std::string_view text, size_t piece) {
  using ovelund_3mf::IndexTriangle;
  const std::vector<IndexTriangle> whole = scan_test::ScanTriangles(text);
  scan_test::CollectingScanner scanner;
  std::vector<IndexTriangle> pieces;
  for (size_t pos = 0; pos < text.size(); pos += piece) scanner.Feed(text.substr(pos, piece), pieces);
  scanner.Finish(pieces);
  Require(pieces == whole);
}

// A part name as ResolveTarget gives one: segments that are neither empty
// nor "." nor "..", no leading '/'.
bool IsCleanPartName(std::string_view name) {
  while (true) {
    const size_t slash = name.find('/');
    const std::string_view segment = name.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

// The text read as every relationships part of a package.
void CheckRelationships(std::string_view text) {
  for (const std::string& name : ovelund_3mf::detail::ModelRelationshipTargets(text, "3D/3dmodel.model")) {
    Require(IsCleanPartName(name));
  }
  const ovelund_3mf::detail::ModelParts parts(
      [&](std::string_view) { return std::optional<std::string>(text); });
  Require(parts.Order("3D/3dmodel.model") == 0u);
  const std::vector<std::string> roots = ovelund_3mf::detail::ModelRelationshipTargets(text, "");
  Require(roots.empty() || parts.Order(roots.front()).has_value());
}

// A value re-expressed for one step, three times, is the value again; two
// single steps are one double step; the length never changes.
void CheckTurns(std::string_view value) {
  using ovelund_3mf::detail::TurnPainting;
  std::string once, twice, thrice, double_step;
  const bool turns = ovelund_3mf::detail::PaintingTurns(value);
  Require(TurnPainting(value, 1, once) == turns);
  if (!turns) {
    Require(once.empty());
    return;
  }
  Require(TurnPainting(once, 1, twice) && TurnPainting(twice, 1, thrice) && TurnPainting(value, 2, double_step));
  Require(once.size() == value.size() && thrice == value && double_step == twice);
}

// The painting of a tag body as marking and detection read it.
void CheckPainting(std::string_view text) {
  const std::string_view body = text.substr(0, ovelund_3mf::detail::kLongestTriangleTag);
  const ovelund_3mf::detail::TagPainting painting = ovelund_3mf::detail::ReadTagPainting(body);
  bool turnable = true;
  for (size_t k = 0; k < painting.count; ++k) {
    const std::string_view value = painting.values[k].value;
    Require(value.data() >= body.data() && value.data() + value.size() <= body.data() + body.size());
    CheckTurns(value);
    turnable = turnable && ovelund_3mf::detail::PaintingTurns(value);
  }
  Require(!painting.turnable || turnable);
  CheckTurns(text.substr(0, ovelund_3mf::detail::kLongestTriangleTag + 8));
}

void CheckMarking(std::span<const uint8_t> data) {
  ovelund_3mf::WatermarkConfig config;
  config.payload = {'f', 'z'};
  config.key = kSeedKey;
  config.anchor = data.size() % 2 == 0 ? ovelund_3mf::WatermarkAnchor::Index
                                       : ovelund_3mf::WatermarkAnchor::Geometry;
  std::vector<uint8_t> marked;
  try {
    marked = ovelund_3mf::WatermarkPackage(data, config);
  } catch (const ovelund_3mf::InputError&) {
    return;
  }
  CheckDetection(marked, kSeedKey);
}

}  // namespace

// One reading of `text` as `format`, then the filter a conversion applies;
// materials are not looked up on disk.
void CheckMeshReader(std::string_view text, ovelund_3mf::cli::MeshFormat format) {
  namespace cli = ovelund_3mf::cli;
  try {
    cli::ImportedMesh mesh = cli::ParseMesh(text, format, "fuzz");
    if (format == cli::MeshFormat::Obj) {
      // The OBJ reader's first pass counts what its parse then makes.
      Require(mesh.mesh.vertices.capacity() == mesh.mesh.vertices.size());
      Require(mesh.mesh.triangles.capacity() == mesh.mesh.triangles.size());
    }
    Require(mesh.face_colors.empty() || mesh.face_colors.size() == mesh.mesh.triangles.size());
    Require(mesh.vertex_colors.empty() || mesh.vertex_colors.size() == mesh.mesh.vertices.size());
    Require(mesh.triangle_materials.empty() || mesh.triangle_materials.size() == mesh.mesh.triangles.size());
    cli::DropUnusableTriangles(mesh);
    const size_t vertices = mesh.mesh.vertices.size();
    for (const ovelund_3mf::IndexTriangle& t : mesh.mesh.triangles) {
      Require(t.v1 < vertices && t.v2 < vertices && t.v3 < vertices);
    }
    Require(mesh.face_colors.empty() || mesh.face_colors.size() == mesh.mesh.triangles.size());
    for (size_t p = 0; p < mesh.parts.size(); ++p) {
      Require(mesh.parts[p].first_triangle < mesh.mesh.triangles.size());
      Require(p == 0 || mesh.parts[p - 1].first_triangle < mesh.parts[p].first_triangle);
    }
  } catch (const cli::ReadError&) {
  }
}

void CheckMeshReaders(std::string_view text) {
  using ovelund_3mf::cli::MeshFormat;
  for (const MeshFormat format : {MeshFormat::Stl, MeshFormat::Obj, MeshFormat::Ply}) CheckMeshReader(text, format);
  try {
    ovelund_3mf::cli::ReadMtl(text, "fuzz.mtl");
  } catch (const ovelund_3mf::cli::ReadError&) {
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckDetection(bytes, kSeedKey);
  CheckDetection(bytes, {});
  CheckWorkBound(bytes);
  CheckMarking(bytes);
  if (size > 0) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckPiecewiseScan(text, 1 + data[0] % 37);
    CheckRelationships(text);
    CheckPainting(text);
    CheckMeshReaders(text);
  }
  return 0;
}
