// Vertex welding with an open-addressing hash table over coordinate bit patterns.
#include "mesh_weld.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace ovelund_3mf::cli {
namespace {

// Bit pattern of a coordinate, with -0 folded onto +0.
uint32_t KeyBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits == 0x80000000u ? 0u : bits;
}

// Multiply-add hashing of the three bit patterns; the table takes the high
// bits of the result, which depend on every input bit.
uint64_t HashOf(uint32_t x, uint32_t y, uint32_t z) {
  uint64_t h = (x * 0x9e3779b97f4a7c15ull) ^ y;
  h = (h * 0xc2b2ae3d27d4eb4full) ^ z;
  return h * 0x165667b19e3779f9ull;
}

size_t TableSizeFor(size_t vertices) { return std::bit_ceil(std::max<size_t>(vertices * 2, 64)); }

}  // namespace

VertexWelder::VertexWelder(size_t expected_positions) {
  // A closed mesh has about one distinct vertex per six corners.
  const size_t expected_vertices = expected_positions / 6 + 16;
  vertices_.reserve(expected_vertices);
  slots_.assign(TableSizeFor(expected_vertices), Slot{0, 0, 0, kEmpty});
  shift_ = 64 - std::countr_zero(slots_.size());
}

void VertexWelder::Prefetch(const Vec3f& position) const {
  const uint64_t hash = HashOf(KeyBits(position.x), KeyBits(position.y), KeyBits(position.z));
  __builtin_prefetch(&slots_[hash >> shift_]);
}

uint32_t VertexWelder::Add(const Vec3f& position) {
  const uint32_t x = KeyBits(position.x);
  const uint32_t y = KeyBits(position.y);
  const uint32_t z = KeyBits(position.z);
  size_t at = HashOf(x, y, z) >> shift_;
  for (;; at = (at + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[at];
    if (slot.index == kEmpty) break;
    if (slot.x == x && slot.y == y && slot.z == z) return slot.index;
  }
  if (vertices_.size() >= kEmpty) {
    throw std::length_error("more distinct vertices than 32-bit indices can address");
  }
  const auto index = static_cast<uint32_t>(vertices_.size());
  vertices_.push_back(position);
  slots_[at] = Slot{x, y, z, index};
  if (vertices_.size() * 2 > slots_.size()) Grow();
  return index;
}

void VertexWelder::Grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{0, 0, 0, kEmpty});
  old.swap(slots_);
  shift_ = 64 - std::countr_zero(slots_.size());
  for (const Slot& slot : old) {
    if (slot.index == kEmpty) continue;
    size_t at = HashOf(slot.x, slot.y, slot.z) >> shift_;
    while (slots_[at].index != kEmpty) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
  }
}

}  // namespace ovelund_3mf::cli
