// The printer readiness test: polls the status of printer 0 for at most
// READY_WINDOW clock ticks and answers whether the printer is ready.
#pragma once

#include <cstdint>

constexpr uint8_t PRTR_TROUBLE_MASK = 0x63;  // time-out, bit 1, out of paper, acknowledge
constexpr uint8_t PRTR_READY_MASK = 0x90;    // not busy and selected
constexpr uint8_t PRTR_NOT_BUSY_BIT = 0x80;  // ends the polling early
constexpr uint32_t READY_WINDOW = 50;        // ticks, about 2.7 seconds

// Where the test takes the printer status and the tick count from.
struct ReadySources {
  uint8_t (*status)();   // one printer status read (BIOS 17h/02h)
  uint32_t (*ticks)();   // tick count since midnight (BIOS 1Ah/00h)
};

// The BIOS tick count, 0..BIOS_TICKS_PER_DAY-1.
uint32_t read_ticks();

// Ticks from `start` to `now`; a count that went back passed midnight.
uint32_t ticks_elapsed(uint32_t start, uint32_t now);

// The test with the given sources. Returns 1 when the status that ended the
// polling shows not busy and selected with no trouble bit, else 0.
int16_t prtr_redy_from(const ReadySources& src);

// The test on the BIOS printer status and tick count.
int16_t prtr_redy();
