// Terminal progress line: carriage return, text, erase to end of line.
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace ovelund_3mf::cli {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(300);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// The text is an argument, not the format string, so percent signs in it print as they are.
void Note(const std::string& text) { std::fprintf(stderr, "ovelund-3mf: %s\n", text.c_str()); }

std::string HumanBytes(uint64_t bytes) {
  char text[32];
  // Units are decimal: 9999 gives "9999 bytes", 10000 gives "10 kB" and 1500000 gives "1.5 MB".
  if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 10'000) {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// last_draw_ is initialised from start_, so the class must declare start_ before it.
ProgressLine::ProgressLine(bool enabled, ProgressStart start)
    : enabled_(enabled),
      quiet_start_(start == ProgressStart::kAfterAWhile),
      start_(Clock::now()),
      last_draw_(start_) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::ShowFraction(std::string_view stage, uint64_t done, uint64_t total) {
  // The final step skips the redraw interval, so 100% is not lost to a draw just before it.
  if (!Due(done >= total)) return;
  // Division rounds down, so 199 of 200 shows 99%. A zero total counts as complete and avoids
  // dividing by zero.
  const uint64_t percent = total == 0 ? 100 : done * 100 / total;
  Draw(std::string(stage) + "  " + std::to_string(percent) + "%");
}

void ProgressLine::Clear() {
  // Without a drawn line no escape sequence is written, which keeps redirected output clear of
  // them when drawing is disabled.
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

double ProgressLine::ElapsedSeconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

bool ProgressLine::Due(bool last_step) {
  if (!enabled_) return false;
  const Clock::time_point now = Clock::now();
  // With a quiet start, work that ends within 300 ms draws nothing, not even its last step.
  if (quiet_start_ && now - start_ < kQuietStart) return false;
  if (!last_step && drawn_ && now - last_draw_ < kRedrawEvery) return false;
  // The time is recorded before the drawing happens, so a true result should be followed by Draw.
  last_draw_ = now;
  return true;
}

void ProgressLine::Draw(const std::string& text) {
  // The erase sequence after the text removes what remains of a longer previous line. No newline
  // is written, hence the explicit flush.
  std::fprintf(stderr, "\rovelund-3mf: %s\033[K", text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace ovelund_3mf::cli
