#include "platform/dos/bios_printer.h"

uint8_t bios_printer_status_of_port(int lp_status) {
  // The register's status lines: busy (inverted by the port) 80h,
  // acknowledge 40h, paper out 20h, selected 10h, error 08h.
  const unsigned lines = static_cast<unsigned>(lp_status) & 0xf8u;
  return static_cast<uint8_t>(lines ^ (0x40u | 0x08u));
}
