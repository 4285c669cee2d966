// Tests of the DOS time and date fields a local time packs into.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "zip/dos_time.hpp"

namespace {

// Fills a std::tm from plain calendar values, converts it with DosTimestampOf and compares both
// packed 16-bit fields, including the first and last years the date can hold.
TEST(ZipWriterTimestamp, PacksLocalTimeIntoDosFields) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t time, date;
  };
  // Seconds are stored halved, so 59 becomes 29 and 13:45:59 packs to 26624 + 1440 + 29 = 28093.
  // Years count from 1980: 2024 gives 44.
  const std::vector<Case> cases = {
      {2024, 3, 15, 13, 45, 59, 13 * 2048 + 45 * 32 + 29, 44 * 512 + 3 * 32 + 15},
      {1980, 1, 1, 0, 0, 0, 0, 1 * 32 + 1},
      {2107, 12, 31, 23, 59, 58, 23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31},
      {1975, 6, 2, 8, 1, 3, 8 * 2048 + 1 * 32 + 1, 6 * 32 + 2},  // before 1980: year field 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    const ovelund_3mf::detail::DosTimestamp stamp = ovelund_3mf::detail::DosTimestampOf(local);
    EXPECT_EQ(stamp.time, c.time);
    EXPECT_EQ(stamp.date, c.date);
  }
}

}  // namespace
