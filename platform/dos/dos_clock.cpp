#include "platform/dos/dos_clock.h"

#include "platform/host/host_clock.h"

uint8_t dos_time_seconds() {
  uint32_t of_day = 0, nsec = 0;
  if (!host_local_time(&of_day, &nsec)) return 0;
  return static_cast<uint8_t>(of_day % 60);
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
  uint32_t of_day = 0, nsec = 0;
  if (!host_local_time(&of_day, &nsec)) return 0;
  return bios_ticks_of(of_day, nsec);
}
