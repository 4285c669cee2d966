// A one-line progress display on standard error, drawn only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovelund_3mf::cli {

// True when standard error is a terminal.
bool StderrIsTerminal();

// Prints "ovelund-3mf: TEXT" as a line of its own on standard error.
void Note(const std::string& text);

// "12.3 MB", "850 kB", "312 bytes".
std::string HumanBytes(uint64_t bytes);

// When a progress line may first be drawn: after a short quiet start (so
// short conversions stay quiet), or at once.
enum class ProgressStart { kAfterAWhile, kAtOnce };

// Redraws one status line in place. Nothing is drawn while disabled, during
// the quiet start, or more often than a few times a second, except that a
// stage's last step (done == total) is always drawn.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled, ProgressStart start = ProgressStart::kAfterAWhile);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "reading  42%".
  void ShowFraction(std::string_view stage, uint64_t done, uint64_t total);
  // Erases the line, if one was drawn.
  void Clear();

  bool enabled() const { return enabled_; }
  // Time since construction.
  double ElapsedSeconds() const;

 private:
  bool Due(bool last_step);
  void Draw(const std::string& text);

  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool quiet_start_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace ovelund_3mf::cli
