// Progress reports of the model parts: a 1 % step, then the final report.
#include "serialize/line_progress.hpp"

#include <algorithm>

namespace ovelund_3mf::detail {

namespace {

// Reports per total: enough for a smooth bar, few enough to cost nothing.
constexpr uint64_t kReportSteps = 100;

}  // namespace

LineProgress::LineProgress(const Callback& callback, uint64_t total)
    : callback_(callback ? &callback : nullptr),
      total_(total),
      step_(std::max<uint64_t>(1, total / kReportSteps)),
      next_report_(step_) {}

void LineProgress::Finish() {
  if (callback_ == nullptr) return;
  done_ = total_;
  (*callback_)(total_, total_);
}

void LineProgress::Report() {
  next_report_ = done_ + step_;
  (*callback_)(done_, total_);
}

}  // namespace ovelund_3mf::detail
