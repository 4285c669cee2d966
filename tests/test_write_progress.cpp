// The progress callback of the write functions: its counts, its thread, its cost in bytes,
// and an exception thrown from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "grid_mesh.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/write.hpp"
#include "scratch_directory.hpp"

namespace ovelund_3mf {
namespace {

namespace fs = std::filesystem;
using testing::DirectoryListing;
using testing::GridSurface;

using Call = std::pair<uint64_t, uint64_t>;

struct Layout {
  const char* name;
  bool production;
  bool merge;
};

constexpr Layout kLayouts[] = {
    {"one model part", false, false},
    {"merged object part", true, true},
    {"one part per object", true, false},
};

// Objects of `triangles` triangles each; returns the document and its line count
// (vertices plus triangles of all objects).
std::pair<Document, uint64_t> GridDocument(const std::vector<size_t>& triangles,
                                           const Layout& layout) {
  DocumentBuilder builder;
  uint64_t lines = 0;
  for (size_t count : triangles) {
    Mesh mesh = GridSurface(count);
    lines += mesh.vertices.size() + mesh.triangles.size();
    builder.AddBuildItem(builder.AddMeshObject("grid", std::move(mesh)));
  }
  if (layout.production) {
    builder.EnableProduction();
    builder.SetProductionMergeObjects(layout.merge);
  }
  return {builder.Build(), lines};
}

struct Recorded {
  std::vector<Call> calls;
  std::set<std::thread::id> threads;
};

WriteOptions RecordingOptions(Recorded& recorded) {
  WriteOptions options;
  options.progress = [&recorded](uint64_t done, uint64_t total) {
    recorded.calls.emplace_back(done, total);
    recorded.threads.insert(std::this_thread::get_id());
  };
  return options;
}

// Every call has the document's total, counts only go up, the last one is
// done == total, and there are no more calls than about one per percent.
void ExpectSoundProgress(const Recorded& recorded, uint64_t total) {
  ASSERT_FALSE(recorded.calls.empty());
  uint64_t previous = 0;
  for (size_t i = 0; i < recorded.calls.size(); ++i) {
    const auto [done, call_total] = recorded.calls[i];
    EXPECT_EQ(call_total, total) << "call " << i;
    EXPECT_LE(done, total) << "call " << i;
    if (i > 0) {
      EXPECT_GT(done, previous) << "call " << i;
    }
    previous = done;
  }
  EXPECT_EQ(recorded.calls.back(), Call(total, total));
  EXPECT_LE(recorded.calls.size(), 102u);
  EXPECT_EQ(recorded.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Small objects render serially, the 40,000-triangle one in parallel rounds.
TEST(WriteProgress, CountsEveryLineOnceInEveryLayout) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const auto [doc, lines] = GridDocument({3000, 40000, 12}, layout);
    Recorded recorded;
    const std::vector<uint8_t> with = WriteToBuffer(doc, RecordingOptions(recorded));
    ExpectSoundProgress(recorded, lines);
    EXPECT_GE(recorded.calls.size(), 10u) << "progress is reported while writing, not only at the end";
    EXPECT_EQ(with, WriteToBuffer(doc)) << "the callback changes no byte";
  }
}

TEST(WriteProgress, ReportsThroughEveryWriteFunction) {
  const auto [doc, lines] = GridDocument({20000}, kLayouts[0]);
  const fs::path file = fs::temp_directory_path() /
                        ("ovelund_progress_" + std::to_string(::getpid()) + ".3mf");
  const struct {
    const char* name;
    std::function<void(const WriteOptions&)> write;
  } functions[] = {
      {"buffer", [&](const WriteOptions& o) { WriteToBuffer(doc, o); }},
      {"file", [&](const WriteOptions& o) { WriteToFile(file, doc, o); }},
      {"stream",
       [&](const WriteOptions& o) {
         std::ostringstream out;
         WriteToStream(out, doc, o);
       }},
  };
  for (const auto& function : functions) {
    SCOPED_TRACE(function.name);
    Recorded recorded;
    function.write(RecordingOptions(recorded));
    ExpectSoundProgress(recorded, lines);
  }
  fs::remove(file);
}

class ProgressFailureTest : public testing::ScratchDirectoryTest {};

struct Stop : std::runtime_error {
  Stop() : std::runtime_error("stopped by the progress callback") {}
};

// Thrown from a call while lines are written and from the final call, the
// exception reaches the caller, the old file stays and no temporary file remains.
TEST_F(ProgressFailureTest, ExceptionFromTheCallbackAbortsTheWriteAndLeavesNoFile) {
  const auto [doc, lines] = GridDocument({20000}, kLayouts[0]);
  const fs::path target = dir_ / "out.3mf";
  const struct {
    const char* name;
    bool on_final_call;
  } cases[] = {{"while writing lines", false}, {"on the final call", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target, std::ios::binary) << "previous contents";
    WriteOptions options;
    bool thrown = false;
    options.progress = [&, total = lines](uint64_t done, uint64_t) {
      if (c.on_final_call ? done == total : done > 0) {
        thrown = true;
        throw Stop();
      }
    };
    EXPECT_THROW(WriteToFile(target, doc, options), Stop);
    EXPECT_TRUE(thrown);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous contents");
    EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
  }
}

}  // namespace
}  // namespace ovelund_3mf
