#include "hostif/timing.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

int64_t MonotonicHundredths() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}

// A fixed date as YYYYMMDD, 0 while the system's date is used.
std::atomic<int32_t> gFixedToday{0};

}  // namespace

bool HostFixedToday(HostDate* date) {
  const int32_t fixed = gFixedToday.load();
  if (fixed == 0) return false;
  *date = {fixed / 10000, fixed / 100 % 100, fixed % 100};
  return true;
}

void HostSetToday(int32_t year, int32_t month, int32_t day) {
  gFixedToday.store(year * 10000 + month * 100 + day);
}

extern "C" int32_t HostClock(void) {
  static const int64_t start = MonotonicHundredths();
  return static_cast<int32_t>(MonotonicHundredths() - start);
}

extern "C" void Kex$DELAY(int32_t units) {
  if (units <= 0) {
    ::sched_yield();
    return;
  }
  // units × 2 microseconds; at most about 71 minutes for the largest argument.
  const int64_t micro = static_cast<int64_t>(units) * 2;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(micro / 1000000);
  ts.tv_nsec = static_cast<long>((micro % 1000000) * 1000);
  // Resumed after a signal with the time that is left; any other failure ends the pause.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
