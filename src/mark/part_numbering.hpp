// Where each model part's triangles start in the numbering detection reads them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ovelund_3mf::detail {

// Triangles are numbered across the model parts in reading order, while
// marking writes the parts in the order of their entries. The triangle
// count of each part becomes known as it is written (or counted ahead); a
// part's first triangle is known once every part read before it is counted.
// Each count is added once, so numbering stays linear in the number of parts.
class PartNumbering {
 public:
  // `reading_order[r]` is the entry read r-th; `entries` counts all entries.
  PartNumbering(const std::vector<size_t>& reading_order, size_t entries);

  void SetCount(size_t entry, uint64_t triangles) { counts_[entry] = triangles; }
  bool CountKnown(size_t entry) const { return counts_[entry].has_value(); }
  std::optional<uint64_t> Count(size_t entry) const { return counts_[entry]; }

  // True once the first triangle of model part `entry` is known.
  bool FirstTriangleKnown(size_t entry);
  // The number of the first triangle of model part `entry`. Once FirstTriangleKnown.
  uint64_t FirstTriangleOf(size_t entry);

  // How many counts were added up so far: at most one per part.
  uint64_t additions() const { return additions_; }

 private:
  void ExtendKnownRun();

  const std::vector<size_t>& reading_order_;
  std::vector<std::optional<uint64_t>> counts_;      // triangles of each entry, once known
  std::vector<std::optional<size_t>> reading_rank_;  // of each model part
  // The first triangle of each of the leading parts in reading order whose
  // counts are known, and of the part after them.
  std::vector<uint64_t> first_triangles_ = {0};
  uint64_t additions_ = 0;
};

}  // namespace ovelund_3mf::detail
