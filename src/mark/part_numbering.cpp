// The running sum of the model parts' triangle counts, in reading order.
#include "mark/part_numbering.hpp"

namespace ovelund_3mf::detail {

PartNumbering::PartNumbering(const std::vector<size_t>& reading_order, size_t entries)
    : reading_order_(reading_order), counts_(entries), reading_rank_(entries) {
  for (size_t r = 0; r < reading_order.size(); ++r) reading_rank_[reading_order[r]] = r;
}

bool PartNumbering::FirstTriangleKnown(size_t entry) {
  ExtendKnownRun();
  return *reading_rank_[entry] < first_triangles_.size();
}

uint64_t PartNumbering::FirstTriangleOf(size_t entry) {
  ExtendKnownRun();
  return first_triangles_[*reading_rank_[entry]];
}

// Extends the run of leading parts whose counts are known with the triangles
// before each: every part is added once.
void PartNumbering::ExtendKnownRun() {
  for (size_t next = first_triangles_.size() - 1;
       next < reading_order_.size() && counts_[reading_order_[next]]; ++next) {
    first_triangles_.push_back(first_triangles_.back() + *counts_[reading_order_[next]]);
    ++additions_;
  }
}

}  // namespace ovelund_3mf::detail
