// How much text a reader inflates from a package: a fixed multiple of the package's size.
#pragma once

#include <cstdint>
#include <limits>

namespace ovelund_3mf::detail {

// Text that marking and detection inflate from a package: at most 64 times
// the package's size. Model text deflates 6.5 to 14 times (meshes of two
// million triangles written by this library at level 9 with compact XML, by
// PrusaSlicer and by lib3mf), deflate itself up to about 1,032 times: past
// the budget lie only archives made to cost their reader time.
inline constexpr uint64_t kTextBytesPerPackageByte = 64;

inline constexpr uint64_t InflatedTextBudget(uint64_t package_bytes) {
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  return package_bytes > kMost / kTextBytesPerPackageByte ? kMost : package_bytes * kTextBytesPerPackageByte;
}

}  // namespace ovelund_3mf::detail
