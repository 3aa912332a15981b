// The local clock on Windows.
#include <windows.h>

#include "platform/host/host_clock.h"

bool host_local_time(uint32_t* seconds_of_day, uint32_t* nanoseconds) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // A second of 60 counts as 59, so 23:59:60 gives 86399 and not 86400, a full day.
  const uint32_t sec = t.wSecond > 59 ? 59 : t.wSecond;
  *seconds_of_day = static_cast<uint32_t>(t.wHour) * 3600u + static_cast<uint32_t>(t.wMinute) * 60u + sec;
  *nanoseconds = static_cast<uint32_t>(t.wMilliseconds) * 1000000u;
  // GetLocalTime reports no failure, so there is none to pass on.
  return true;
}
