// Modification time and date of ZIP entries in the MS-DOS format.
#pragma once

#include <cstdint>
#include <ctime>

namespace ovelund_3mf::detail {

struct DosTimestamp {
  uint16_t time = 0;  // hour * 2048 + minute * 32 + second / 2
  uint16_t date = 0;  // (year - 1980) * 512 + month * 32 + day
};

// Packs a broken-down local time; years before 1980 give year field 0.
DosTimestamp DosTimestampOf(const std::tm& local);

// Zero when `deterministic`, else the current local time.
DosTimestamp MakeDosTimestamp(bool deterministic);

}  // namespace ovelund_3mf::detail
