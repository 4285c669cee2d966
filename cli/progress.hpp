// A one-line progress display on standard error, drawn only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovelund_3mf::cli {

// True when standard error is a terminal.
bool StderrIsTerminal();

// "12.3 MB", "850 kB", "312 bytes".
std::string HumanBytes(uint64_t bytes);

// Redraws one status line in place. Nothing is drawn while disabled, during
// the first moments of a run (short conversions stay quiet), or more often
// than a few times a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "reading  42%".
  void ShowFraction(std::string_view stage, uint64_t done, uint64_t total);
  // "writing  12.3 MB".
  void ShowBytes(std::string_view stage, uint64_t bytes);
  // Erases the line, if one was drawn.
  void Clear();

  bool enabled() const { return enabled_; }
  // Time since construction.
  double ElapsedSeconds() const;

 private:
  bool Due();
  void Draw(const std::string& text);

  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace ovelund_3mf::cli
