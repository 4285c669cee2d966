// Reads the clock and packs it into the MS-DOS time and date fields.
#include "zip/dos_time.hpp"

#include <algorithm>
#include <chrono>

namespace ovelund_3mf::detail {

// 2024-05-17 13:45:30 gives time 13 * 2048 + 45 * 32 + 15 = 28079 and date 44 * 512 + 5 * 32 + 17
// = 22705.
DosTimestamp DosTimestampOf(const std::tm& local) {
  const unsigned hour = static_cast<unsigned>(local.tm_hour);
  const unsigned minute = static_cast<unsigned>(local.tm_min) & 0x3F;
  // Seconds are stored in steps of two, so 30 and 31 both become 15.
  const unsigned half_second = (static_cast<unsigned>(local.tm_sec) / 2) & 0x1F;
  // The clamp comes before the cast to unsigned; a year before 1980 would otherwise wrap to a huge
  // value.
  const unsigned year_field = static_cast<unsigned>(std::max(local.tm_year + 1900, 1980) - 1980);
  const unsigned month = static_cast<unsigned>(local.tm_mon + 1);
  const unsigned day = static_cast<unsigned>(local.tm_mday) & 0x1F;
  return {static_cast<uint16_t>(hour * 2048 + minute * 32 + half_second),
          static_cast<uint16_t>(year_field * 512 + month * 32 + day)};
}

DosTimestamp MakeDosTimestamp(bool deterministic) {
  // Returns before the clock is read, so the result cannot vary between runs.
  if (deterministic) return {};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::time_t seconds = static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  std::tm local{};
  // Fills the caller's own struct instead of the static buffer that localtime shares between
  // threads.
  localtime_r(&seconds, &local);
  return DosTimestampOf(local);
}

}  // namespace ovelund_3mf::detail
