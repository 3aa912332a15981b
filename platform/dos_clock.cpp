#include "platform/dos_clock.h"

#include <time.h>

namespace {

bool local_now(struct tm* tm, long* nsec) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  time_t t = ts.tv_sec;
  if (localtime_r(&t, tm) == nullptr) return false;
  *nsec = ts.tv_nsec;
  return true;
}

}  // namespace

uint8_t dos_time_seconds() {
  struct tm tm;
  long nsec;
  if (!local_now(&tm, &nsec)) return 0;
  // A leap second shows as 60 on some systems; DOS never reports more than 59.
  return static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

uint32_t bios_ticks_of(uint32_t seconds_of_day, uint32_t nanoseconds) {
  // 86400 s * 1193180 fits in 64 bits easily; the nanoseconds are scaled
  // separately so that the product never overflows.
  uint64_t scaled = static_cast<uint64_t>(seconds_of_day) * 1193180u +
                    static_cast<uint64_t>(nanoseconds) * 1193180u / 1000000000u;
  uint64_t ticks = scaled / 65536u;
  // The last two milliseconds of the day would count as 1800B0h; the BIOS
  // rolls over to 0 there instead.
  if (ticks >= BIOS_TICKS_PER_DAY) ticks = BIOS_TICKS_PER_DAY - 1;
  return static_cast<uint32_t>(ticks);
}

uint32_t bios_read_ticks() {
  struct tm tm;
  long nsec;
  if (!local_now(&tm, &nsec)) return 0;
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  uint32_t of_day = static_cast<uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + sec);
  return bios_ticks_of(of_day, static_cast<uint32_t>(nsec));
}
