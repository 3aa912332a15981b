// The clock services: the BIOS tick count of a time of day, and the live readings.
#include "platform/dos/dos_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Clock, TicksOfTheDay) {
  EXPECT_EQ(bios_ticks_of(0, 0), 0u);
  EXPECT_EQ(bios_ticks_of(0, 999999999), 18u);  // 18.2 ticks a second
  EXPECT_EQ(bios_ticks_of(1, 0), 18u);
  EXPECT_EQ(bios_ticks_of(10, 0), 182u);
  EXPECT_EQ(bios_ticks_of(3600, 0), 65543u);    // 3600 * 1193180 / 65536
  EXPECT_EQ(bios_ticks_of(43200, 0), 786520u);  // noon: half of 1800B0h
  EXPECT_EQ(bios_ticks_of(86399, 999999999), BIOS_TICKS_PER_DAY - 1);
  uint32_t prev = 0;
  for (uint32_t s = 86390; s < 86400; ++s) {
    for (uint32_t ns = 0; ns < 1000000000; ns += 50000000) {
      uint32_t t = bios_ticks_of(s, ns);
      EXPECT_GE(t, prev);
      EXPECT_LT(t, BIOS_TICKS_PER_DAY);
      prev = t;
    }
  }
}

TEST(Clock, LiveReadingsAreInRange) {
  EXPECT_LT(bios_read_ticks(), BIOS_TICKS_PER_DAY);
  EXPECT_LE(dos_time_seconds(), 59);
}

}  // namespace
