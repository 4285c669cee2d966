// Watermark embedding: the per-triangle rotation stream of a document.
#include "watermark/embed.hpp"

#include <algorithm>

#include "core/parallel.hpp"
#include "format/geometry_anchor.hpp"
#include "watermark/frame.hpp"
#include "watermark/keystream.hpp"
#include "watermark/spread_frame.hpp"

namespace ovelund_3mf::detail::watermark_impl {
namespace {

// Triangles are numbered across all objects in document order; component
// objects have an empty mesh and contribute none.
size_t TotalTriangles(const Document& doc) {
  size_t total = 0;
  for (const Object& object : doc.objects) total += object.mesh.triangles.size();
  return total;
}

// The geometry anchor of every triangle of the document, in numbering order.
struct GeometryAnchors {
  std::vector<int8_t> corner;     // the corner the rotation starts from; -1: none
  std::vector<uint8_t> carrier;   // 1 when the corner is clear by kCarrierMargin
  std::vector<DriftCorners> drift;  // what a spread frame writes by
};

void AnchorMesh(const MeshView& mesh, int8_t* corner, uint8_t* carrier, DriftCorners* drift) {
  const auto count = static_cast<std::ptrdiff_t>(mesh.triangles.size());
  const bool parallel = count > 65'536 && ParallelAllowed();
#pragma omp parallel for schedule(static) if (parallel)
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const IndexTriangle& t = mesh.triangles[static_cast<size_t>(i)];
    const TriangleShape shape = ShapeOf(mesh.vertices[t.v1], mesh.vertices[t.v2], mesh.vertices[t.v3]);
    corner[i] = static_cast<int8_t>(shape.AnchorCorner(0));
    carrier[i] = CarriesBit(shape) ? 1 : 0;
    drift[i] = CornersWithinDrift(shape);
  }
}

GeometryAnchors AnchorDocument(const Document& doc, size_t triangles) {
  GeometryAnchors anchors{std::vector<int8_t>(triangles), std::vector<uint8_t>(triangles),
                          std::vector<DriftCorners>(triangles)};
  size_t base = 0;
  for (const Object& object : doc.objects) {
    AnchorMesh(object.mesh, anchors.corner.data() + base, anchors.carrier.data() + base,
               anchors.drift.data() + base);
    base += object.mesh.triangles.size();
  }
  return anchors;
}

// The keystream with the frame's bits laid over it: frame bit j on triangles
// j * rep to j * rep + rep - 1.
std::vector<uint8_t> MaskedFrame(const WatermarkConfig& config, const FramePlan& plan,
                                 size_t triangles) {
  const std::vector<uint8_t> bits =
      EncodeFrame(config.payload.data(), plan.length, plan.truncated, plan.repetition);
  std::vector<uint8_t> stream = GenerateKeystream(config.key, triangles);
  const size_t rep = static_cast<size_t>(plan.repetition);
  const size_t covered = std::min(triangles, rep * bits.size());
  for (size_t i = 0; i < covered; ++i) stream[i] ^= bits[i / rep];
  return stream;
}

// The keystream with a spread frame's bits laid over it.
std::vector<uint8_t> MaskedSpreadFrame(const WatermarkConfig& config, const FramePlan& plan, size_t triangles) {
  const std::vector<uint8_t> bits =
      SpreadFrameBits(config.payload.data(), plan, SpreadLayout(config.key, plan.spread_triangles));
  std::vector<uint8_t> stream = GenerateKeystream(config.key, triangles);
  for (size_t i = 0; i < bits.size(); ++i) stream[i] ^= bits[i];
  return stream;
}

std::optional<FramePlan> PlanGeometry(const GeometryAnchors& anchors, const WatermarkConfig& config) {
  return PlanGeometryFrame(anchors.carrier, config.key, config.payload.size(), config.repetition);
}

// Rows: in a row, a triangle carrying 0 starts at its anchor corner, one
// carrying 1 at the corner after it, and a triangle without an anchor keeps
// its stored order; spread, each triangle is written by SpreadRow.
std::vector<uint8_t> GeometryRows(const GeometryAnchors& anchors, const WatermarkConfig& config,
                                  const FramePlan& plan, size_t triangles) {
  if (plan.spread) {
    std::vector<uint8_t> rows = MaskedSpreadFrame(config, plan, triangles);
    for (size_t i = 0; i < triangles; ++i) rows[i] = SpreadRow(anchors.drift[i], rows[i]);
    return rows;
  }
  std::vector<uint8_t> rows = MaskedFrame(config, plan, triangles);
  for (size_t i = 0; i < triangles; ++i) rows[i] = AnchoredRow(anchors.corner[i], rows[i]);
  return rows;
}

}  // namespace

EmbeddedFrame EmbedFrame(const Document& doc, const WatermarkConfig& config) {
  const size_t triangles = TotalTriangles(doc);
  if (config.payload.empty()) return {};
  if (config.anchor == WatermarkAnchor::Geometry) {
    const GeometryAnchors anchors = AnchorDocument(doc, triangles);
    const std::optional<FramePlan> plan = PlanGeometry(anchors, config);
    if (!plan) return {};
    return {GeometryRows(anchors, config, *plan, triangles), plan};
  }
  const std::optional<FramePlan> plan = PlanFrame(triangles, config.payload.size(), config.repetition);
  if (!plan) return {};
  return {MaskedFrame(config, *plan, triangles), plan};
}

std::optional<FramePlan> PlanDocumentFrame(const Document& doc, const WatermarkConfig& config) {
  const size_t triangles = TotalTriangles(doc);
  if (config.anchor == WatermarkAnchor::Geometry) return PlanGeometry(AnchorDocument(doc, triangles), config);
  return PlanFrame(triangles, config.payload.size(), config.repetition);
}

}  // namespace ovelund_3mf::detail::watermark_impl
