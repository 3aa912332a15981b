#include "install/prtr_redy.h"

#include "platform/dos/bios_printer.h"
#include "platform/dos/dos_clock.h"

uint32_t read_ticks() { return bios_read_ticks(); }

uint32_t ticks_elapsed(uint32_t start, uint32_t now) {
  // The count restarts from 0 at midnight; a window that spans midnight goes
  // on counting from the end of the day. Any other step back (the clock set
  // back) also counts as a whole day's worth and so ends the window.
  if (now >= start) return now - start;
  return now + BIOS_TICKS_PER_DAY - start;
}

int16_t prtr_redy_from(const ReadySources& src) {
  uint32_t start = src.ticks();
  uint8_t status;
  for (;;) {
    status = src.status();
    if ((status & PRTR_NOT_BUSY_BIT) != 0 && (status & PRTR_TROUBLE_MASK) == 0) break;
    if (ticks_elapsed(start, src.ticks()) >= READY_WINDOW) break;
  }
  return ((status & PRTR_TROUBLE_MASK) == 0 && (status & PRTR_READY_MASK) == PRTR_READY_MASK) ? 1 : 0;
}

int16_t prtr_redy() {
  static constexpr ReadySources bios{bios_printer_status, read_ticks};
  return prtr_redy_from(bios);
}
