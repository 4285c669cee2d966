// Progress of marking, in bytes of the source package, for a progress bar and for stopping early.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "mark/source_package.hpp"

namespace ovelund_3mf::detail {

using ProgressReport = std::function<void(uint64_t done, uint64_t total)>;

// Reports how far into the source package marking has come: entries are
// written in the order of their local headers, so the end of the last one
// written, and inside a model part the share of its text read so far, scaled
// to its stored bytes. Every step reports, also those that do not move on
// (a second reading of a part), so that a report that throws stops marking
// soon; what is reported never goes back.
class MarkProgress {
 public:
  MarkProgress(const ProgressReport& report, uint64_t total) : report_(report), total_(total) {}

  // `text` bytes of entry `e`'s text have been read.
  void InPart(const SourceEntry& e, uint64_t text) {
    const uint64_t stored = e.end - e.data_offset;
    const uint64_t share = e.uncompressed_size == 0
                               ? stored
                               : static_cast<uint64_t>(static_cast<double>(stored) *
                                                       std::min(1.0, static_cast<double>(text) /
                                                                         static_cast<double>(e.uncompressed_size)));
    Report(e.data_offset + share);
  }
  // Entry `e` is written.
  void Done(const SourceEntry& e) { Report(e.end); }
  // The directory is written too.
  void Finished() { Report(total_); }

 private:
  void Report(uint64_t position) {
    done_ = std::max(done_, std::min(position, total_));
    if (report_) report_(done_, total_);
  }

  const ProgressReport& report_;
  uint64_t total_;
  uint64_t done_ = 0;
};

}  // namespace ovelund_3mf::detail
