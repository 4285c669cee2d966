// Temporary-file cleanup on scope exit and from signal handlers (unlink only).
#include "temp_file_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <system_error>

namespace ovelund_3mf::cli {
namespace {

// Removes a temporary file along two paths, the destructor on scope exit and a handler on a
// signal, which share a static path buffer and an armed flag. The constructor fills the buffer
// before raising the flag, and the destructor lowers it before restoring the earlier handlers and
// removing the file. The buffer and the saved handlers exist once per process, so a second live
// guard would overwrite them.
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The handler may only use what is async-signal-safe: a fixed buffer and a flag.
char g_path[PATH_MAX];
volatile sig_atomic_t g_armed = 0;
std::array<struct sigaction, kSignals.size()> g_previous;

void RemoveAndReraise(int signal_number) {
  if (g_armed) ::unlink(g_path);
  g_armed = 0;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_handler = RemoveAndReraise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

void RestoreHandlers() {
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace

TempFileGuard::TempFileGuard(const std::filesystem::path& path) : path_(path) {
  const std::string& text = path_.native();
  // The strict comparison leaves room for the terminating null. A longer path stays unarmed, and
  // only the destructor removes that file.
  if (text.size() < sizeof g_path) {
    std::memcpy(g_path, text.c_str(), text.size() + 1);
    g_armed = 1;
  }
  InstallHandlers();
}

TempFileGuard::~TempFileGuard() {
  g_armed = 0;
  RestoreHandlers();
  if (!released_) {
    // The error_code overload reports failure without throwing, as a destructor must not throw
    // during unwinding.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

void TempFileGuard::Release() {
  g_armed = 0;
  released_ = true;
}

}  // namespace ovelund_3mf::cli
