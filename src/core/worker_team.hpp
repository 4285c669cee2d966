// A team of threads for the write path's parallel loops, whose helpers wait passively between loops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace ovelund_3mf::detail {

// How many threads a write's parallel loops may use: the OpenMP runtime's
// maximum thread count (OMP_NUM_THREADS, omp_set_num_threads), or 1 when
// called inside an OpenMP parallel region that may not nest another.
size_t WriteThreadCount();

// The calling thread plus helper threads that live as long as the team.
//
// The OpenMP runtime lets idle threads spin at its barriers and between
// regions; on a machine whose other cores are busy that spinning takes the
// time of the thread still working. A team's helpers spin only briefly, then
// sleep until the next loop, and the caller sleeps the same way while it
// waits for them, so a thread that is descheduled costs nobody else a core.
class WorkerTeam {
 public:
  // Receives an index of the loop and the number of the thread running it
  // (0 is the caller, below Size()); must not throw.
  using Task = std::function<void(size_t index, size_t thread)>;

  // Starts threads - 1 helpers (fewer if the system refuses a thread).
  explicit WorkerTeam(size_t threads);
  // Finishes a started loop, then stops the helpers.
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  size_t Size() const { return helpers_.size() + 1; }

  // Most indices one loop can have.
  static constexpr size_t kMaxCount = 0xFFFF;

  // Starts a loop that calls task(i, thread) once for every i in [0, count),
  // handing the indices out one at a time in increasing order to whichever
  // thread is free. The helpers begin at once; the caller may do other work
  // and takes part in Finish. `task` must live until Finish returns. A loop
  // still running is finished first. Throws std::length_error above kMaxCount.
  void Start(size_t count, const Task& task);
  // Runs what is left of the started loop on the caller too and returns when
  // every call has returned; nothing happens without a started loop.
  void Finish();
  // Start, then Finish.
  void ForEach(size_t count, const Task& task);

 private:
  void HelperLoop(size_t thread);
  // Claims and runs indices of the current loop until none is left.
  void RunClaims(size_t thread);

  // The current loop in one word, so that a helper never pairs one loop's
  // index with another's count: the loop's number in the high 32 bits, its
  // index count in the next 16, the next index to hand out in the low 16.
  std::atomic<uint64_t> work_{0};
  const Task* task_ = nullptr;  // set before the loop's word is published
  bool started_ = false;        // a loop was started and not yet finished
  // Changes whenever helpers have something new to look at: a loop or stop.
  std::atomic<uint32_t> signal_{0};
  std::atomic<bool> stop_{false};
  // Helpers between waking for a loop and leaving it.
  std::atomic<uint32_t> active_{0};
  std::vector<std::thread> helpers_;
};

}  // namespace ovelund_3mf::detail
