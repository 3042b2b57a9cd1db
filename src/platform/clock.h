// The current local date and time.
#pragma once

struct LocalDateTime {
  int Year = 0;  // full, e.g. 1998
  int Month = 0;  // 1 to 12
  int Day = 0;  // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

LocalDateTime CurrentLocalDateTime();
// Tests only: a fixed clock while `fixed` is non-null.
void OverrideClockForTest(const LocalDateTime* fixed);
