/*
 * Gives the local date and time, or a test's fixed value while one is set.
 */
#include "platform/clock.h"

#include <ctime>

namespace {

const LocalDateTime* fixedClock = nullptr;

}  // namespace

void OverrideClockForTest(const LocalDateTime* fixed) { fixedClock = fixed; }

LocalDateTime CurrentLocalDateTime() {
  if (fixedClock != nullptr) return *fixedClock;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  LocalDateTime result;
  // The tm fields count years from 1900 and months from 0: tm_year 98 and tm_mon 0 give 1998 and
  // month 1.
  result.Year = local.tm_year + 1900;
  result.Month = local.tm_mon + 1;
  result.Day = local.tm_mday;
  result.Hour = local.tm_hour;
  result.Minute = local.tm_min;
  result.Second = local.tm_sec;
  return result;
}
