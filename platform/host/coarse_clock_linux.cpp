// Linux keeps a clock that is updated at each tick and read without asking
// the processor's counter: a few nanoseconds a read against some twenty for
// the precise one, which adds up over a mark per record.
#include <time.h>

#include "platform/host/coarse_clock.h"

int64_t host_coarse_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
