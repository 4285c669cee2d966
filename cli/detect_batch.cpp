// Worker threads take inputs in turn; the calling thread prints the finished records in order.
#include "detect_batch.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "commands.hpp"
#include "detect_file.hpp"
#include "detect_report.hpp"

namespace ovelund_3mf::cli {
namespace {

// A record waiting for its turn to be printed.
struct Record {
  bool done = false;
  bool found_payload = false;
  std::string text;
};

FileOutcome Detect(const DetectInput& input, const std::vector<uint8_t>& key) {
  FileOutcome outcome;
  if (!input.error.empty()) {
    outcome.error = input.error;
    return outcome;
  }
  try {
    outcome.result = DetectInFile(input.path, key);
  } catch (const std::bad_alloc&) {
    outcome.error = input.path + ": out of memory";
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

class BatchRun {
 public:
  BatchRun(DetectInputs& inputs, const BatchOptions& options)
      : inputs_(inputs), options_(options), window_(4 * options.jobs + 16) {}

  // Runs the workers and prints; returns whether some record found a payload.
  // What a worker throws outside a file's detection (out of memory taking
  // the next input) stops the run and is thrown here.
  bool Run() {
    bool found = false;
    {
      std::vector<std::jthread> workers;
      for (unsigned i = 0; i < options_.jobs; ++i) workers.emplace_back([this] { Work(); });
      try {
        found = Print();
      } catch (...) {
        Stop(std::current_exception());
        throw;
      }
      Stop(nullptr);
    }
    if (failure_) std::rethrow_exception(failure_);
    return found;
  }

 private:
  void Work() {
    try {
      while (DetectNext()) {
      }
    } catch (...) {
      Stop(std::current_exception());
    }
  }

  // Takes the next input, detects it and files its record; false when there
  // is no input left or the run stops.
  bool DetectNext() {
    std::unique_lock taking(taking_);
    {
      // Bounded: finished records wait for the slowest file before them.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || taken_ - printed_ < window_; });
      if (stopping_) return false;
    }
    const std::optional<DetectInput> input = inputs_.Next();
    std::unique_lock lock(mutex_);
    if (!input) inputs_done_ = true;
    changed_.notify_all();
    if (!input || stopping_) return false;
    const uint64_t index = taken_++;
    records_.emplace_back();
    lock.unlock();
    taking.unlock();
    Record record = Format(*input);
    lock.lock();
    records_[index - printed_] = std::move(record);
    changed_.notify_all();
    return true;
  }

  Record Format(const DetectInput& input) const {
    const FileOutcome outcome = Detect(input, options_.key);
    Record record{true, outcome.FoundPayload(), {}};
    record.text = options_.json ? JsonRecord(input.path, outcome) : TextRecord(input.path, outcome);
    return record;
  }

  // Prints records as they come due, until all are printed or output fails.
  bool Print() {
    bool found = false;
    for (uint64_t count = 0;; ++count) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || (!records_.empty() && records_.front().done) ||
               (inputs_done_ && records_.empty());
      });
      if (stopping_ || records_.empty()) return found;
      const Record record = std::move(records_.front());
      records_.pop_front();
      ++printed_;
      changed_.notify_all();
      lock.unlock();
      found = found || record.found_payload;
      const bool separated = !options_.json && count > 0;
      if ((separated && std::fputc('\n', stdout) == EOF) ||
          std::fwrite(record.text.data(), 1, record.text.size(), stdout) != record.text.size()) {
        return found;
      }
    }
  }

  // Ends the run; `failure`, when set and the first, is thrown by Run().
  void Stop(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (failure && !failure_) failure_ = failure;
    stopping_ = true;
    changed_.notify_all();
  }

  DetectInputs& inputs_;
  const BatchOptions& options_;
  const uint64_t window_;
  std::mutex taking_;  // one worker at a time takes the next input
  std::mutex mutex_;   // guards the members below
  std::condition_variable changed_;
  std::deque<Record> records_;  // records_[k] is the input printed_ + k
  uint64_t taken_ = 0;
  uint64_t printed_ = 0;
  bool inputs_done_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace

int DetectBatch(DetectInputs& inputs, const BatchOptions& options) {
  BatchRun run(inputs, options);
  return run.Run() ? kExitOk : kExitNoPayload;
}

}  // namespace ovelund_3mf::cli
