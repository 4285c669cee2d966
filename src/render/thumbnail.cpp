// RenderThumbnail: the build drawn band by band on the write's threads, then encoded as PNG.
#include "ovelund_3mf/thumbnail.hpp"

#include <algorithm>

#include "core/validate.hpp"
#include "core/write_options_check.hpp"
#include "core/worker_team.hpp"
#include "render/png_image.hpp"
#include "render/rasterizer.hpp"

namespace ovelund_3mf {
namespace {

// Each side of the picture keeps this share of it free.
constexpr double kMargin = 0.04;
// Samples of one band per thread: bounds the memory whatever the image size.
constexpr size_t kBandSamples = size_t{1} << 20;
// Triangles handed to a thread at a time, and at most this many runs: small
// enough that a thread slowed by other work leaves its share to the others.
constexpr uint64_t kRunTriangles = 32768;
constexpr uint64_t kMaxRuns = 4096;

uint64_t TriangleCount(const std::vector<detail::PlacedMesh>& placed) {
  uint64_t count = 0;
  for (const detail::PlacedMesh& mesh : placed) count += mesh.object->mesh.triangles.size();
  return count;
}

// The sample frame that fits the placed meshes to the picture, their bounds
// found on every thread.
detail::SampleFrame FitToPicture(const std::vector<detail::PlacedMesh>& placed, const detail::ViewBasis& basis,
                                 const ThumbnailOptions& options, detail::WorkerTeam& team) {
  const size_t threads = team.Size();
  std::vector<detail::ViewBounds> bounds(threads);
  team.ForEach(threads, [&](size_t part, size_t) { bounds[part] = detail::BoundsOf(placed, basis, part, threads); });
  for (size_t part = 1; part < threads; ++part) bounds[0].Add(bounds[part]);
  constexpr uint32_t k = detail::kSamplesPerSide;
  return detail::FitFrame(bounds[0], options.width * k, options.height * k, kMargin);
}

}  // namespace

std::vector<uint8_t> RenderThumbnail(const Document& doc, const ThumbnailOptions& options) {
  detail::CheckThumbnailOptions(options, "thumbnail");
  detail::CheckCycles(doc);
  constexpr uint32_t k = detail::kSamplesPerSide;
  const std::vector<detail::PlacedMesh> placed = detail::PlacedMeshes(doc);
  const detail::CornerColors colors(doc);
  const detail::ViewBasis basis = detail::BasisOf(options.view);
  const uint64_t triangles = TriangleCount(placed);
  detail::WorkerTeam team(std::max<size_t>(1, detail::WriteThreadCount()));
  const size_t threads = team.Size();
  const detail::SampleFrame frame = FitToPicture(placed, basis, options, team);

  // Runs of triangles go to whichever thread is free, each into its own
  // band; the first band learns the rows each run reaches, so that later
  // bands skip the runs that do not reach them.
  const auto runs = static_cast<size_t>(std::clamp<uint64_t>(triangles / kRunTriangles, threads, kMaxRuns));
  std::vector<detail::RowSpan> run_rows(runs);
  std::vector<detail::SampleBand> bands(threads);
  const uint32_t band_pixel_rows =
      std::max<uint32_t>(1, static_cast<uint32_t>(kBandSamples / (static_cast<size_t>(frame.width) * k)));
  std::vector<uint8_t> rgba(static_cast<size_t>(options.width) * options.height * 4, 0);
  for (uint32_t top = 0; top < options.height; top += band_pixel_rows) {
    const uint32_t bottom = std::min(options.height, top + band_pixel_rows);
    team.ForEach(threads, [&](size_t band, size_t) { bands[band].Reset(top * k, bottom * k, frame.width); });
    team.ForEach(runs, [&](size_t run, size_t thread) {
      if (top > 0 && !run_rows[run].Meets(top * k, bottom * k)) return;
      detail::DrawTriangles(placed, colors, basis, frame, triangles * run / runs, triangles * (run + 1) / runs,
                            static_cast<uint16_t>(run), bands[thread], run_rows[run]);
    });
    // Then each thread merges and reduces a share of the band's pixel rows.
    team.ForEach(threads, [&](size_t part, size_t) {
      const auto first = static_cast<uint32_t>(top + (bottom - top) * part / threads);
      const auto last = static_cast<uint32_t>(top + (bottom - top) * (part + 1) / threads);
      for (size_t other = 1; other < threads; ++other) bands[0].Merge(bands[other], first * k, last * k);
      detail::ReducePixels(bands[0], first, last, rgba, options.width);
    });
  }
  return detail::EncodePng(rgba, options.width, options.height);
}

}  // namespace ovelund_3mf
