// Merging of exactly equal vertices, as STL repeats them for every facet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::cli {

// Hands out one index per distinct position. Positions are equal when their
// coordinates have the same bit patterns, except that -0 and +0 count as one.
// An open-addressing table whose slots hold the key beside the index keeps a
// lookup to about one cache miss.
class VertexWelder {
 public:
  // `expected_positions`: how many positions will be added (sizes the table).
  explicit VertexWelder(size_t expected_positions);

  // Fetches the table slot of `position` into the cache ahead of Add().
  void Prefetch(const Vec3f& position) const;

  // Index of `position`, adding it when new. Throws std::length_error when a
  // 32-bit index can no longer name a new vertex.
  uint32_t Add(const Vec3f& position);

  size_t vertex_count() const { return vertices_.size(); }
  std::vector<Vec3f> TakeVertices() { return std::move(vertices_); }

 private:
  struct Slot {
    uint32_t x, y, z;  // key bits of the position
    uint32_t index;    // kEmpty when the slot is free
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  void Grow();

  std::vector<Vec3f> vertices_;
  std::vector<Slot> slots_;
  // Slot of a hash: its top bits.
  int shift_ = 64;
};

}  // namespace ovelund_3mf::cli
