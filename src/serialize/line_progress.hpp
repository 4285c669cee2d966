// Progress of the model parts, counted in vertex and triangle lines written.
#pragma once

#include <cstdint>
#include <functional>

namespace ovelund_3mf::detail {

// Counts the vertex and triangle lines of a package's model parts as they are
// written and passes the count on to a WriteOptions::progress callback: once
// each time about 1 % more of the total is done, and once more, with
// done == total, from Finish(). Lives on the writing thread and is only used
// there. Without a callback every call returns at once.
class LineProgress {
 public:
  using Callback = std::function<void(uint64_t done, uint64_t total)>;

  // Reports nothing.
  LineProgress() = default;
  // `callback` must outlive this object; an empty one reports nothing.
  LineProgress(const Callback& callback, uint64_t total);

  // `lines` more lines were handed to the output.
  void Advance(uint64_t lines) {
    if (callback_ == nullptr) return;
    done_ += lines;
    if (done_ >= next_report_ && done_ < total_) Report();
  }

  // Every line is written: the last report, with done == total.
  void Finish();

 private:
  void Report();

  const Callback* callback_ = nullptr;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t step_ = 1;
  uint64_t next_report_ = 1;
};

}  // namespace ovelund_3mf::detail
