// Turning SIGINT, SIGTERM and SIGHUP into an exception while an output is written.
#pragma once

#include <array>
#include <csignal>
#include <stdexcept>

namespace ovelund_3mf::cli {

// Thrown by InterruptGuard::ThrowIfCaught once a signal has arrived.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal_number);
  int signal_number() const { return signal_number_; }

 private:
  int signal_number_;
};

// While a guard lives, SIGINT, SIGTERM and SIGHUP are recorded instead of
// ending the process, so that the write in progress can stop at its next
// check and clean up its temporary file. A signal that was ignored when the
// guard was made (as under nohup) stays ignored. When the guard ends it puts
// the previous handlers back and, if a signal was recorded, raises it again,
// so the process ends as that signal would have ended it. One guard at a time.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Throws Interrupted when a signal has arrived since the guard was made.
  void ThrowIfCaught() const;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<bool, kSignals.size()> installed_{};
  std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace ovelund_3mf::cli
