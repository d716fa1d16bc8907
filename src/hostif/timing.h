// Timing services of the host stand-in.
//
// The host's clock counts hundredths of a second. Ours is HostClock, read from the monotonic
// clock (never the wall clock, which may jump) and counted from the first call in the process,
// so that its 32 bits last 248 days of process life and signed deadline compares stay valid.
// It is not named clock: exporting that name would replace the C library's for the process.
#pragma once

#include <cstdint>

extern "C" {
// Hundredths of a second since the first call in this process.
int32_t HostClock(void);
// The pause between lock attempts: `units` / 500 milliseconds, so that Kex$DELAY(1000) waits
// 2 ms and timed waits retry often without burning a core. Zero or negative units only yield.
void Kex$DELAY(int32_t units);
}

// A fixed date for the header dates the driver writes (a script run or a test that must write
// the same header dates every time). While none is set the driver uses the system's date.
// Process-wide; HostSetToday(0, 0, 0) removes the fixed date.
struct HostDate {
  int32_t year;
  int32_t month;
  int32_t day;
};
void HostSetToday(int32_t year, int32_t month, int32_t day);
// The fixed date; false when none is set.
bool HostFixedToday(HostDate* date);
