// Asking the system for huge pages for a large buffer that is about to be filled.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace ovelund_3mf::detail {

// Buffers from this size on are worth the advice.
inline constexpr size_t kHugePageWorthy = size_t{4} << 20;

// Advises huge pages for the whole pages within [data, data + bytes), so
// that filling them costs a fault per 2 MiB rather than per 4 KiB. Advice
// only: where the system declines, the pages stay small.
inline void AdviseHugePages(const void* data, size_t bytes) {
  if (bytes < kHugePageWorthy) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace ovelund_3mf::detail
