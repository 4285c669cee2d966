// Signal handlers that only record the signal; the writer checks the record between steps.
#include "interrupts.hpp"

#include <signal.h>

#include <string>

namespace ovelund_3mf::cli {
namespace {

// Written by the handler, read by the writing thread: the only async-signal-safe state.
volatile sig_atomic_t g_caught_signal = 0;

void RecordSignal(int signal_number) { g_caught_signal = signal_number; }

bool IsIgnored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

Interrupted::Interrupted(int signal_number)
    : std::runtime_error("interrupted by signal " + std::to_string(signal_number)),
      signal_number_(signal_number) {}

InterruptGuard::InterruptGuard() {
  g_caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (::sigaction(kSignals[i], nullptr, &previous_[i]) != 0 || IsIgnored(previous_[i])) continue;
    installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

InterruptGuard::~InterruptGuard() {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  const int caught = g_caught_signal;
  g_caught_signal = 0;
  if (caught != 0) ::raise(caught);
}

void InterruptGuard::ThrowIfCaught() const {
  if (const int caught = g_caught_signal; caught != 0) throw Interrupted(caught);
}

}  // namespace ovelund_3mf::cli
