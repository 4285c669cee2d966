// Why a path that is not a regular file cannot be read or written as one.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ovelund_3mf::detail {

// The reason, for an error message, that a file of mode `mode` (from stat)
// is refused where a regular file is expected; empty for a regular file.
inline std::string NotRegularFileReason(mode_t mode) {
  if (S_ISREG(mode)) return {};
  return S_ISDIR(mode) ? "is a directory" : "is not a regular file";
}

}  // namespace ovelund_3mf::detail
