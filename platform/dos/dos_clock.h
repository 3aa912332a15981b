// The clock services: DOS get time (21h/2Ch) and the BIOS time-of-day tick
// count (1Ah/00h), both on the local clock.
#pragma once

#include <cstdint>

// Ticks in one day on the PC: the count rolls over from 1800AFh to 0 at midnight.
constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;

// Seconds of the current local time of day, 0..59 (DOS 2Ch, DH).
uint8_t dos_time_seconds();

// Ticks since local midnight at 1193180/65536 per second (about 18.2),
// 0..BIOS_TICKS_PER_DAY-1 (BIOS 1Ah/00h, CX:DX).
uint32_t bios_read_ticks();

// The tick count for a time of day given as seconds since midnight (0..86399)
// and nanoseconds into that second; the pure part of bios_read_ticks.
uint32_t bios_ticks_of(uint32_t seconds_of_day, uint32_t nanoseconds);
