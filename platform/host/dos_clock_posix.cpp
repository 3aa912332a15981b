// The local clock on a POSIX host.
#include <time.h>

#include "platform/host/host_clock.h"

bool host_local_time(uint32_t* seconds_of_day, uint32_t* nanoseconds) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  time_t t = ts.tv_sec;
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return false;
  // A leap second shows as 60 on some systems; DOS never reports more than 59.
  const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  *seconds_of_day = static_cast<uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + sec);
  *nanoseconds = static_cast<uint32_t>(ts.tv_nsec);
  return true;
}
