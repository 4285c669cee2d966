// A team of threads for the write path's parallel loops, whose helpers wait passively between loops.
#include "core/worker_team.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace ovelund_3mf::detail {
namespace {

// How long a waiting thread polls before it sleeps: long enough to catch the
// short gaps between a write's loops on a quiet machine without a sleep and
// wake-up, short enough that a busy machine loses little to the polling.
constexpr auto kSpinTime = std::chrono::microseconds(50);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Returns once `value` no longer holds `old`: polls for kSpinTime, then sleeps
// until a notify.
template <class T>
void WaitWhileEqual(const std::atomic<T>& value, T old) {
  const auto give_up = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned polls = 1;; ++polls) {
    if (value.load() != old) return;
    CpuRelax();
    if (polls % 64 == 0 && std::chrono::steady_clock::now() >= give_up) break;
  }
  while (value.load() == old) value.wait(old);
}

constexpr uint64_t kFieldMask = 0xFFFF;

uint64_t LoopNumber(uint64_t word) { return word >> 32; }
size_t CountOf(uint64_t word) { return static_cast<size_t>((word >> 16) & kFieldMask); }
size_t NextOf(uint64_t word) { return static_cast<size_t>(word & kFieldMask); }

}  // namespace

size_t WriteThreadCount() {
  if (omp_get_active_level() >= omp_get_max_active_levels()) return 1;
  return static_cast<size_t>(std::max(omp_get_max_threads(), 1));
}

WorkerTeam::WorkerTeam(size_t threads) {
  helpers_.reserve(threads > 0 ? threads - 1 : 0);
  for (size_t thread = 1; thread < threads; ++thread) {
    try {
      helpers_.emplace_back([this, thread] { HelperLoop(thread); });
    } catch (const std::system_error&) {
      break;  // the team works with the helpers it has
    }
  }
}

WorkerTeam::~WorkerTeam() {
  Finish();
  stop_.store(true);
  signal_.fetch_add(1);
  signal_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void WorkerTeam::Start(size_t count, const Task& task) {
  if (count > kMaxCount) throw std::length_error("WorkerTeam::Start: too many indices");
  Finish();
  task_ = &task;
  started_ = true;
  work_.store(((LoopNumber(work_.load()) + 1) << 32) | (uint64_t{count} << 16));
  if (helpers_.empty()) return;
  signal_.fetch_add(1);
  signal_.notify_all();
}

void WorkerTeam::Finish() {
  if (!started_) return;
  started_ = false;
  RunClaims(0);
  // Every index is claimed now; wait for the helpers still running one. A
  // helper that joins after this finds nothing left to claim.
  for (uint32_t active = active_.load(); active != 0; active = active_.load()) {
    WaitWhileEqual(active_, active);
  }
}

void WorkerTeam::ForEach(size_t count, const Task& task) {
  Start(count, task);
  Finish();
}

void WorkerTeam::RunClaims(size_t thread) {
  uint64_t word = work_.load();
  while (NextOf(word) < CountOf(word)) {
    if (work_.compare_exchange_weak(word, word + 1)) {
      (*task_)(NextOf(word), thread);
      word = work_.load();
    }
  }
}

void WorkerTeam::HelperLoop(size_t thread) {
  uint32_t seen = 0;
  for (;;) {
    WaitWhileEqual(signal_, seen);
    seen = signal_.load();
    if (stop_.load()) return;
    active_.fetch_add(1);
    RunClaims(thread);
    if (active_.fetch_sub(1) == 1) active_.notify_all();
  }
}

}  // namespace ovelund_3mf::detail
