// Reading every triangle of a package's model parts, in reading order, for both anchorings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "watermark/frame_search.hpp"
#include "watermark/triangle_readings.hpp"

namespace ovelund_3mf::detail {

// What one reading of a package's model parts cost.
struct DetectionWork {
  uint64_t parts_read = 0;      // model parts whose data was read (stored or inflated)
  uint64_t bytes_consumed = 0;  // archive bytes read as part data
  uint64_t bytes_inflated = 0;  // text bytes the inflater produced
};

// Model parts taken from the directory in one pass; the memory of the part
// lists stays near 30 MiB however many records an archive holds.
inline constexpr size_t kModelPartsPerPass = size_t{1} << 19;
// Local entries remembered as read, so that later records naming them are
// passed over.
inline constexpr size_t kRememberedEntries = size_t{1} << 19;

// A reading of every triangle of every readable model part (ModelParts: by
// name and through the package's relationships), in reading order, up to
// kMaxFrameValues of them. Vertex coordinates are kept for one mesh at
// a time, up to a budget of at least a million vertices; more when the size of
// `data` allows one per 12 bytes. Parts are taken in passes of
// `parts_per_pass`. The directory's records are those ZipDirectory::ForEach
// visits, whatever count the end records declare. Of model parts whose names
// name one part (SamePartName), only the first in directory order is read,
// as lib3mf reads it. Each local entry is read at most once, at the first place
// in the reading order that names it (exactly so for the first
// kRememberedEntries entries read; past them repeats are bounded by the
// budget alone); the part data read adds up to no more than the size of `data`, so
// entries whose data overlaps what was read already are passed over. The
// text inflated adds up to no more than InflatedTextBudget of the size of
// `data`, the budget marking refuses past; reading stops there, and what was
// read is kept. `work`, when given, receives the cost.
// With `search`, every piece of text read updates it, and reading stops as
// soon as it settles: a part damaged past that point is not found so.
TriangleReadings ReadTriangles(std::span<const uint8_t> data, DetectionWork* work = nullptr,
                               size_t parts_per_pass = kModelPartsPerPass,
                               FrameSearch* search = nullptr);

}  // namespace ovelund_3mf::detail
