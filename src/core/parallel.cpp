// Fork detection that keeps OpenMP out of children forked after a parallel region.
#include "core/parallel.hpp"

#include <pthread.h>

#include <atomic>

namespace ovelund_3mf::detail {
namespace {

std::atomic<bool> g_parallel_started{false};
std::atomic<bool> g_forked_after_parallel{false};

// Runs in the child right after fork(); only async-signal-safe work here.
void MarkChildAfterFork() {
  if (g_parallel_started.load(std::memory_order_relaxed)) {
    g_forked_after_parallel.store(true, std::memory_order_relaxed);
  }
}

bool RegisterForkHandler() { return pthread_atfork(nullptr, nullptr, &MarkChildAfterFork) == 0; }

}  // namespace

bool ParallelAllowed() {
  // Registered before the first parallel region, so every later fork is seen.
  static const bool fork_handler_registered = RegisterForkHandler();
  if (!fork_handler_registered || g_forked_after_parallel.load(std::memory_order_relaxed)) {
    return false;
  }
  g_parallel_started.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace ovelund_3mf::detail
