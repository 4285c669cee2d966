// Detection over hostile packages costs what the file is, not what it claims:
// the memory it adds stays small and fixed, each local entry is read once,
// the part data it reads adds up to no more than the file, and the text it
// inflates to no more than the budget of the file's size. Times are measured
// by bench/bench_hostile_detect, not here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hostile_zip.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "process_memory.hpp"
#include "detect/read_triangles.hpp"
#include "model_text/relationships.hpp"
#include "model_text/text_budget.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr long kMemoryLimitKiB = 64 * 1024;

using ovelund_3mf::testing::ResetPeak;
using ovelund_3mf::testing::StatusKiB;

struct Case {
  const char* name;
  std::function<std::vector<uint8_t>()> build;
  uint64_t most_parts_read;      // distinct local entries
  uint64_t most_bytes_inflated;  // the text of those entries
};

// Each test runs in a process of its own, so the peak memory mark measures
// this detection alone. Under the address sanitizer freed memory is held in
// quarantine, so only the work counters are checked there.
void CheckBounded(const Case& c) {
  const std::vector<uint8_t> data = c.build();
  const bool measured = ResetPeak();
  const long before = StatusKiB("VmRSS:");
  DetectionWork work;
  ReadTriangles(data, &work);
  const long added = StatusKiB("VmHWM:") - before;
  const WatermarkResult result = DetectWatermark(data, {'k'});

  EXPECT_FALSE(result.has_l1_payload) << c.name;
  EXPECT_LE(work.parts_read, c.most_parts_read) << c.name;
  EXPECT_LE(work.bytes_consumed, data.size()) << c.name;
  EXPECT_LE(work.bytes_inflated, c.most_bytes_inflated) << c.name;
  EXPECT_LE(work.bytes_inflated, InflatedTextBudget(data.size())) << c.name;
#if defined(__SANITIZE_ADDRESS__)
  (void)measured;
  (void)added;
#else
  if (!measured || before < 0) GTEST_SKIP() << "peak memory mark cannot be reset here";
  EXPECT_LT(added, kMemoryLimitKiB) << c.name << ": " << added << " KiB added";
#endif
}

TEST(HostileDetection, TriangleBomb) {
  // 256 MiB of triangle elements from about 0.8 MB: far more triangles than
  // any frame needs.
  CheckBounded({"bomb", [] { return hostile_zip::TriangleBomb(256 * kMiB); }, 1, 257 * kMiB});
}

TEST(HostileDetection, VertexBomb) {
  // 256 MiB of vertex elements, 9 million of them: only a bounded number is kept.
  CheckBounded({"vertex bomb", [] { return hostile_zip::VertexBomb(256 * kMiB); }, 1, 257 * kMiB});
}

TEST(HostileDetection, UnclosedTriangleTag) {
  CheckBounded({"unclosed", [] { return hostile_zip::UnclosedTag(256 * kMiB); }, 1, 257 * kMiB});
}

TEST(HostileDetection, FortyRecordsOverOneEntry) {
  CheckBounded({"records", [] { return hostile_zip::RepeatedRecords(64 * kMiB, 40); }, 1, 65 * kMiB});
}

TEST(HostileDetection, AMillionRecordsOverOneTinyEntry) {
  CheckBounded({"million records", [] { return hostile_zip::ManyRecordsOneEntry(1'000'000); }, 1, 64});
}

TEST(HostileDetection, ManyTinyParts) {
  CheckBounded({"tiny parts", [] { return hostile_zip::ManyTinyParts(300'000); }, 300'000,
                300'000 * hostile_zip::kTriangleLine.size()});
}

TEST(HostileDetection, RelationshipsAsLongAsTheyAreRead) {
  // 16 MiB of relationships from the package and from the root, each of the
  // root's naming a part of its own: the text and the names they add stay
  // within the memory limit, the root model part holds nothing.
  CheckBounded({"relationships", [] { return hostile_zip::LongRelationships(kLongestRelationshipsText); }, 1, 8});
}

TEST(HostileDetection, OverlappingEntries) {
  // One full read of the shared stream, then what the rest of the file allows.
  CheckBounded({"overlap", [] { return hostile_zip::OverlappingEntries(64 * kMiB, 512); }, 512,
                2 * 64 * kMiB});
}

}  // namespace
}  // namespace ovelund_3mf::detail
