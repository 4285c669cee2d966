// Room for one more element, grown geometrically, so that the insertion that follows cannot throw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace ovelund_3mf::detail {

// Makes room for one more element, doubling the capacity when it is full, so
// that a run of adds costs amortised constant time and the push_back that
// follows cannot throw.
template <typename T>
void ReserveOneMore(std::vector<T>& list) {
  if (list.size() < list.capacity()) return;
  list.reserve(std::max<size_t>(16, 2 * list.capacity()));
}

// The same for a hash index: grows its buckets geometrically, so that the
// insertion that follows does not rehash.
template <typename Key>
void ReserveOneMore(std::unordered_map<Key, size_t>& index) {
  const double room = static_cast<double>(index.bucket_count()) * index.max_load_factor();
  if (static_cast<double>(index.size() + 1) <= room) return;
  index.reserve(std::max<size_t>(16, 2 * (index.size() + 1)));
}

}  // namespace ovelund_3mf::detail
