// Other POSIX hosts: the monotonic clock itself.
#include <time.h>

#include "platform/host/coarse_clock.h"

int64_t host_coarse_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
