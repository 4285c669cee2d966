// What each watermark anchoring survives: packages marked under the index
// and the geometry anchor, read back after the changes a mesh goes through.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "anchor_meshes.hpp"
#include "anchor_packages.hpp"
#include "format/geometry_anchor.hpp"
#include "ovelund_3mf/mark.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write.hpp"

namespace ovelund_3mf {
namespace {

using namespace ovelund_3mf::testing;

Vec3f Rotated(const Vec3f& v) {
  // 0.7 rad about the axis (1, 2, 3) / |.|, then moved.
  const double k[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
  const double p[3] = {v.x, v.y, v.z};
  const double c = std::cos(0.7), s = std::sin(0.7);
  const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  const double cross[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
  Vec3f out;
  float* o[3] = {&out.x, &out.y, &out.z};
  for (int i = 0; i < 3; ++i) {
    *o[i] = static_cast<float>(p[i] * c + cross[i] * s + k[i] * dot * (1 - c) + 25.0 * (i + 1));
  }
  return out;
}

// `index_survives`: the index anchoring is certain to survive. Where it is
// not, it may still decode on meshes whose indices follow their shape (the
// fan centre is the smallest index of its triangles, and the corner opposite
// the short base), through the geometry anchoring's reading of them.
struct Change {
  const char* name;
  std::function<Mesh(const Mesh&)> apply;
  bool index_survives;
};

std::vector<Change> Changes() {
  const auto scaled = [](float f) {
    return [f](const Mesh& m) { return MovedVertices(m, [f](Vec3f v) { return Vec3f{v.x * f, v.y * f, v.z * f}; }); };
  };
  return {
      {"unchanged", [](const Mesh& m) { return m; }, true},
      {"vertices permuted", PermutedVertices, false},
      {"triangle soup", TriangleSoup, false},
      {"vertices shuffled twice",
       [](const Mesh& m) { return PermutedVertices(PermutedVertices(m)); }, false},
      {"moved and rotated", [](const Mesh& m) { return MovedVertices(m, Rotated); }, true},
      {"mirrored", [](const Mesh& m) { return MovedVertices(m, [](Vec3f v) { return Vec3f{-v.x, v.y, v.z}; }); }, true},
      {"mirrored, winding turned (v2, v3 swapped)",
       [](const Mesh& m) {
         return ReorderedCorners(MovedVertices(m, [](Vec3f v) { return Vec3f{v.x, -v.y, v.z}; }), {0, 2, 1});
       }, false},
      // The smallest index lands where rotation value 2 reads as bit 0.
      {"mirrored, winding turned (v1, v2 swapped)",
       [](const Mesh& m) {
         return ReorderedCorners(MovedVertices(m, [](Vec3f v) { return Vec3f{v.x, v.y, -v.z}; }), {1, 0, 2});
       }, true},
      {"mirrored, winding turned (v1, v3 swapped)",
       [](const Mesh& m) {
         return ReorderedCorners(MovedVertices(m, [](Vec3f v) { return Vec3f{-v.x, v.y, v.z}; }), {2, 1, 0});
       }, false},
      {"scaled by 0.001", scaled(0.001f), true},
      {"scaled by 1000", scaled(1000.0f), true},
      {"rounded to 6 significant digits",
       [](const Mesh& m) {
         return MovedVertices(m, [](Vec3f v) { return Vec3f{RoundToDigits(v.x, 6), RoundToDigits(v.y, 6), RoundToDigits(v.z, 6)}; });
       }, true},
      {"rounded to 0.0001 mm",
       [](const Mesh& m) {
         const auto r = [](float x) { return static_cast<float>(std::round(static_cast<double>(x) * 1e4) / 1e4); };
         return MovedVertices(m, [&](Vec3f v) { return Vec3f{r(v.x), r(v.y), r(v.z)}; });
       }, true},
      {"soup, rotated, rounded to 6 digits",
       [](const Mesh& m) {
         return MovedVertices(TriangleSoup(m), [](Vec3f v) {
           const Vec3f w = Rotated(v);
           return Vec3f{RoundToDigits(w.x, 6), RoundToDigits(w.y, 6), RoundToDigits(w.z, 6)};
         });
       }, false},
  };
}

struct NamedMesh {
  const char* name;
  Mesh mesh;
};

std::vector<NamedMesh> Meshes() {
  return {{"grid", GridMesh(60, 40)}, {"torus", TorusMesh(64, 32)}, {"cylinders", CylindersMesh(8, 48)}};
}

TEST(WatermarkAnchors, SurviveTheChangesTheyPromise) {
  const std::vector<Change> changes = Changes();
  for (const NamedMesh& source : Meshes()) {
    for (const WatermarkAnchor anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
      const Mesh written = WrittenMesh(source.mesh, anchor);
      for (const Change& change : changes) {
        const Mesh changed = change.apply(written);
        const WatermarkResult result = DetectWatermarkInMesh(changed.View(), kKey);
        if (anchor == WatermarkAnchor::Geometry || change.index_survives) {
          EXPECT_TRUE(result.has_l1_payload)
              << source.name << ", " << (anchor == WatermarkAnchor::Geometry ? "geometry" : "index")
              << " anchor, " << change.name;
        }
        if (!result.has_l1_payload) continue;
        EXPECT_EQ(result.payload, kPayload);
        EXPECT_FALSE(result.has_l2_signature);
        if (anchor == WatermarkAnchor::Geometry && !change.index_survives) {
          EXPECT_EQ(result.anchor, WatermarkAnchor::Geometry) << change.name;
        }
      }
    }
  }
}

// Every corner order a tool may apply to all triangles alike: the three
// cyclic turns times the two windings, under both anchors, and the anchor
// each was written with is the one reported.
TEST(WatermarkAnchors, EveryCornerOrderDecodes) {
  const std::array<std::array<int, 3>, 6> orders = {{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};
  for (const NamedMesh& source : Meshes()) {
    for (const WatermarkAnchor anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
      const Mesh written = WrittenMesh(source.mesh, anchor);
      for (const std::array<int, 3>& order : orders) {
        const WatermarkResult result = DetectWatermarkInMesh(ReorderedCorners(written, order).View(), kKey);
        const std::string what = std::string(source.name) + (anchor == WatermarkAnchor::Index ? ", index" : ", geometry") +
                                 ", order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
        EXPECT_EQ(result.payload, kPayload) << what;
        // On the grid and the cylinders the smallest index is often the
        // shape's corner too, so a mesh may decode under either anchor; on
        // the torus only under its own.
        if (std::string(source.name) == "torus") {
          EXPECT_EQ(result.anchor, anchor) << what;
        }
      }
    }
  }
}

// No payload where none was written, or with another key, whatever the
// corner order: every reading of every order is tried, and none may invent one.
TEST(WatermarkAnchors, NoFalsePayloadUnderAnyCornerOrder) {
  const std::array<std::array<int, 3>, 6> orders = {{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};
  size_t reads = 0;
  for (const NamedMesh& source : Meshes()) {
    for (const Mesh& mesh : {source.mesh, WrittenMesh(source.mesh, WatermarkAnchor::Index),
                             WrittenMesh(source.mesh, WatermarkAnchor::Geometry)}) {
      for (const std::array<int, 3>& order : orders) {
        const Mesh reordered = ReorderedCorners(mesh, order);
        for (int k = 0; k < 8; ++k) {
          const std::vector<uint8_t> key = {'o', 't', 'h', 'e', 'r', static_cast<uint8_t>(k)};
          EXPECT_FALSE(DetectWatermarkInMesh(reordered.View(), key).has_l1_payload) << source.name << " key " << k;
          ++reads;
        }
      }
    }
  }
  EXPECT_EQ(reads, 3u * 3u * 6u * 8u);  // every mesh, marking, order and key was read
}

TEST(WatermarkAnchors, PackagesReportTheAnchorThatDecoded) {
  // On the torus the smallest index is rarely the geometry anchor, so each
  // package decodes under its own anchoring alone.
  const Document doc = DocumentOf(TorusMesh(64, 32));
  for (const WatermarkAnchor anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
    for (const bool split : {false, true}) {
      Document copy = doc;
      copy.production.enabled = split;
      const WatermarkResult result = DetectWatermark(WriteToBuffer(copy, MarkedWith(anchor)), kKey);
      EXPECT_TRUE(result.has_l1_payload);
      EXPECT_EQ(result.payload, kPayload);
      EXPECT_EQ(result.anchor, anchor);
    }
  }
  const WatermarkResult none = DetectWatermark(WriteToBuffer(doc, {}), kKey);
  EXPECT_FALSE(none.has_l1_payload);
  EXPECT_EQ(none.anchor, WatermarkAnchor::Index);
}

// Equilateral triangles carry nothing: a mesh made only of them gets no
// frame, and one where they fill every other group of three still does.
TEST(WatermarkAnchors, TrianglesThatCannotCarryABit) {
  Mesh flat;
  for (int i = 0; i < 400; ++i) {
    const float x = 3.0f * static_cast<float>(i);
    const auto base = static_cast<uint32_t>(flat.vertices.size());
    flat.vertices.push_back({x, 0, 0});
    flat.vertices.push_back({x + 2, 0, 0});
    flat.vertices.push_back({x + 1, std::sqrt(3.0f), 0});
    flat.triangles.push_back({base, base + 1, base + 2});
  }
  const WriteOptions options = MarkedWith(WatermarkAnchor::Geometry);
  const Mesh written = WrittenMesh(flat, WatermarkAnchor::Geometry);
  EXPECT_EQ(written.triangles, flat.triangles);  // stored order kept: no frame
  EXPECT_FALSE(DetectWatermark(WriteToBuffer(DocumentOf(flat), options), kKey).has_l1_payload);

  Mesh mixed = flat;
  for (size_t i = 0; i < mixed.triangles.size(); i += 2) mixed.vertices[3 * i + 2].y = 5;
  const WatermarkResult result = DetectWatermark(WriteToBuffer(DocumentOf(mixed), options), kKey);
  EXPECT_TRUE(result.has_l1_payload);
  EXPECT_EQ(result.anchor, WatermarkAnchor::Geometry);
  // 400 triangles, every other one a carrier: rep 1 stops at the first
  // equilateral one, rep 3 holds 133 bits, 5 payload bytes.
  EXPECT_EQ(result.payload, Bytes("buyer"));
  EXPECT_TRUE(result.payload_truncated);
}

// A scan-like mesh, its non-carriers strewn everywhere (83 % carriers): a
// payload of carriers / 24 - 11 bytes goes in whole at repetition 3, spread
// over the mesh, and survives every change the geometry anchoring promises,
// under every corner order; the marker writes the same triangles.
TEST(WatermarkAnchors, ScanLikeMeshesCarryAsManyBytesAsTheirCarriersAllow) {
  const Mesh sphere = ScanSphere(4, 0.04);
  size_t carriers = 0;
  for (const IndexTriangle& t : sphere.triangles) carriers += CarriesBit(detail::ShapeAt(sphere.vertices, t));
  ASSERT_GE(10 * carriers, 8 * sphere.triangles.size());
  std::vector<uint8_t> payload(carriers / 24 - 11);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 11);

  WriteOptions options;
  options.watermark = {payload, kKey, 3, WatermarkAnchor::Geometry};
  options.compression = WriteOptions::Compression::Store;
  options.compact_xml = true;
  const std::vector<uint8_t> package = WriteToBuffer(DocumentOf(sphere), options);
  const WatermarkResult direct = DetectWatermark(package, kKey);
  EXPECT_EQ(direct.payload, payload);
  EXPECT_FALSE(direct.payload_truncated);
  EXPECT_EQ(direct.anchor, WatermarkAnchor::Geometry);

  WriteOptions plain = options;
  plain.watermark = {};
  const auto text_of = [](const std::vector<uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const std::vector<uint8_t> marked = WatermarkPackage(WriteToBuffer(DocumentOf(sphere), plain), options.watermark);
  EXPECT_EQ(DetectWatermark(marked, kKey).payload, payload);
  // Marking the writer's plain package gives the writer's marked one, byte for byte.
  WriteOptions deflated;
  deflated.watermark = options.watermark;
  EXPECT_EQ(WatermarkPackage(WriteToBuffer(DocumentOf(sphere)), options.watermark),
            WriteToBuffer(DocumentOf(sphere), deflated));

  Mesh written = sphere;
  written.triangles = scan_test::ScanTriangles(text_of(package));
  for (const Change& change : Changes()) {
    EXPECT_EQ(DetectWatermarkInMesh(change.apply(written).View(), kKey).payload, payload) << change.name;
  }
  for (const std::array<int, 3>& order : std::array<std::array<int, 3>, 3>{{{1, 2, 0}, {2, 1, 0}, {0, 2, 1}}}) {
    EXPECT_EQ(DetectWatermarkInMesh(ReorderedCorners(written, order).View(), kKey).payload, payload);
  }
  EXPECT_FALSE(DetectWatermarkInMesh(written.View(), Bytes("other key")).has_l1_payload);
  EXPECT_FALSE(DetectWatermarkInMesh(sphere.View(), kKey).has_l1_payload);
}

TEST(WatermarkAnchors, OutOfRangeIndicesCostOnlyTheirVote) {
  Mesh mesh = WrittenMesh(GridMesh(60, 40), WatermarkAnchor::Geometry);
  mesh.triangles[5].v2 = 1'000'000;
  mesh.vertices[mesh.triangles[9].v1].x = NAN;
  EXPECT_EQ(DetectWatermarkInMesh(mesh.View(), kKey).payload, kPayload);
  EXPECT_FALSE(DetectWatermarkInMesh(MeshView{}, kKey).has_l1_payload);
}

TEST(WatermarkAnchors, AnAnchorOutsideTheEnumIsRefused) {
  WriteOptions options = MarkedWith(static_cast<WatermarkAnchor>(7));
  EXPECT_THROW(WriteToBuffer(DocumentOf(GridMesh(4, 4)), options), InputError);
}

}  // namespace
}  // namespace ovelund_3mf
