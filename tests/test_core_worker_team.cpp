// Tests of the write path's worker team: every index once, loops that follow each other, the thread budget.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/worker_team.hpp"

namespace {

using ovelund_3mf::detail::WorkerTeam;
using ovelund_3mf::detail::WriteThreadCount;

// Calls per index of one loop, and whether every thread number was in range.
struct LoopRecord {
  explicit LoopRecord(size_t count) : calls(count) {}
  std::vector<std::atomic<int>> calls;
  std::atomic<bool> thread_out_of_range{false};
};

WorkerTeam::Task Recorder(LoopRecord& record, size_t team_size) {
  return [&record, team_size](size_t index, size_t thread) {
    record.calls[index].fetch_add(1);
    if (thread >= team_size) record.thread_out_of_range.store(true);
  };
}

void ExpectEachIndexOnce(const LoopRecord& record) {
  for (size_t i = 0; i < record.calls.size(); ++i) {
    ASSERT_EQ(record.calls[i].load(), 1) << "index " << i;
  }
  EXPECT_FALSE(record.thread_out_of_range.load());
}

TEST(WorkerTeam, ForEachCallsEveryIndexOnceOnTheTeamsThreads) {
  const struct {
    size_t threads;
    size_t count;
  } cases[] = {{1, 0},  {1, 5},   {2, 0},   {2, 1},
               {2, 16}, {3, 2},   {4, 1000}, {2, WorkerTeam::kMaxCount}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.count) + " indices");
    WorkerTeam team(c.threads);
    EXPECT_EQ(team.Size(), c.threads);
    LoopRecord record(c.count);
    team.ForEach(c.count, Recorder(record, team.Size()));
    ExpectEachIndexOnce(record);
  }
}

// Short loops one after another, each with its own task and count: a helper
// that woke for one loop must never run an index of it with the next loop's
// task or past the next loop's count.
TEST(WorkerTeam, LoopsInQuickSuccessionKeepTheirOwnTasksAndCounts) {
  for (const size_t threads : {2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WorkerTeam team(threads);
    for (size_t loop = 0; loop < 3000; ++loop) {
      LoopRecord record(loop % 5);  // counts 0 to 4, the empty loop included
      team.ForEach(record.calls.size(), Recorder(record, team.Size()));
      ExpectEachIndexOnce(record);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(WorkerTeam, AStartedLoopFinishesInFinishAndASecondFinishDoesNothing) {
  WorkerTeam team(2);
  LoopRecord record(64);
  const WorkerTeam::Task task = Recorder(record, team.Size());
  team.Start(record.calls.size(), task);
  team.Finish();
  ExpectEachIndexOnce(record);
  team.Finish();  // nothing started: nothing happens
  ExpectEachIndexOnce(record);
}

TEST(WorkerTeam, StartingAgainOrDestroyingFinishesTheStartedLoop) {
  LoopRecord first(40), second(40);
  {
    WorkerTeam team(2);
    const WorkerTeam::Task first_task = Recorder(first, team.Size());
    const WorkerTeam::Task second_task = Recorder(second, team.Size());
    team.Start(first.calls.size(), first_task);
    team.Start(second.calls.size(), second_task);
    ExpectEachIndexOnce(first);
  }
  ExpectEachIndexOnce(second);
}

TEST(WorkerTeam, RefusesMoreIndicesThanALoopCanCount) {
  WorkerTeam team(2);
  LoopRecord record(0);
  EXPECT_THROW(team.ForEach(WorkerTeam::kMaxCount + 1, Recorder(record, team.Size())),
               std::length_error);
  LoopRecord after(3);  // the team still works
  team.ForEach(after.calls.size(), Recorder(after, team.Size()));
  ExpectEachIndexOnce(after);
}

TEST(WriteThreadCount, FollowsTheOpenMpThreadCountAndIsOneInsideARegionThatCannotNest) {
  const int saved_threads = omp_get_max_threads();
  const int saved_levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  for (const int threads : {1, 3}) {
    omp_set_num_threads(threads);
    EXPECT_EQ(WriteThreadCount(), static_cast<size_t>(threads));
  }
  omp_set_num_threads(2);
  size_t inside = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    inside = WriteThreadCount();
  }
  EXPECT_EQ(inside, 1u);
  omp_set_max_active_levels(saved_levels);
  omp_set_num_threads(saved_threads);
}

}  // namespace
