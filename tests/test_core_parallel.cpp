// Tests of the fork guard that keeps OpenMP out of children forked after a parallel region.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "core/parallel.hpp"
#include "grid_mesh.hpp"
#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf {
namespace {

constexpr unsigned kChildTimeoutSeconds = 60;

// Runs `body` in a forked child and returns its exit code; a child that hangs
// is killed by its alarm and reported as -1, like any abnormal end.
int ExitCodeInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kChildTimeoutSeconds);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A grid of 320 x 320 vertices: more than 100,000 vertices and triangles.
Mesh LargeGrid() { return testing::GridMesh(319, 319); }

TEST(ParallelAllowed, TrueInAProcessThatNeverForked) {
  EXPECT_EQ(ExitCodeInChild([] { return detail::ParallelAllowed() && detail::ParallelAllowed() ? 0 : 1; }),
            0);
}

TEST(ParallelAllowed, TrueInAChildForkedBeforeAnyParallelWork) {
  EXPECT_EQ(ExitCodeInChild([] {
              const int grandchild = ExitCodeInChild([] { return detail::ParallelAllowed() ? 0 : 1; });
              return grandchild == 0 && detail::ParallelAllowed() ? 0 : 1;
            }),
            0);
}

TEST(ParallelAllowed, FalseInChildrenForkedAfterParallelWorkAndTheirChildren) {
  EXPECT_EQ(ExitCodeInChild([] {
              if (!detail::ParallelAllowed()) return 1;
              const int child = ExitCodeInChild([] {
                if (detail::ParallelAllowed()) return 1;
                return ExitCodeInChild([] { return detail::ParallelAllowed() ? 1 : 0; });
              });
              // The parent itself keeps its threads.
              return child == 0 && detail::ParallelAllowed() ? 0 : 1;
            }),
            0);
}

TEST(ParallelAllowed, LargeMeshChecksFinishInAChildForkedAfterThem) {
  EXPECT_EQ(ExitCodeInChild([] {
              const Mesh mesh = LargeGrid();
              const ValidationResult before = mesh.Validate();
              const BBox box = mesh.ComputeBoundingBox();
              return ExitCodeInChild([&] {
                const ValidationResult after = mesh.Validate();
                const BBox again = mesh.ComputeBoundingBox();
                const bool same = after.degenerate_count == before.degenerate_count &&
                                  after.out_of_range_count == before.out_of_range_count &&
                                  again.min == box.min && again.max == box.max;
                return same ? 0 : 1;
              });
            }),
            0);
}

}  // namespace
}  // namespace ovelund_3mf
