// Resident memory of this process, read from /proc, for memory checks and benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ovelund_3mf::testing {

// A "VmHWM:" or "VmRSS:" line of /proc/self/status, in KiB; -1 when unreadable.
inline long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// Resets the kernel's peak-RSS mark to the current RSS; false when not allowed.
inline bool ResetPeak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

}  // namespace ovelund_3mf::testing
