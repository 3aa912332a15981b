// The BIOS printer status service (17h/02h) for printer 0.
//
// The printer is named by the environment variable KV_PRINTER (default
// /dev/lp0):
//   - a character device: the status lines of the parallel port as the host's
//     driver reports them (Linux: LPGETSTATUS), translated into the BIOS
//     status bits; a host with no such driver reads it as no printer port;
//   - a regular file: a status trace; its bytes are the BIOS status bytes of
//     successive status reads, the last one repeating once the file is used up;
//   - anything else, missing or not openable (an empty trace, a device that
//     is no printer port included): BIOS_PRN_TIMEOUT.
// On Windows only a trace is a printer; anything else reads BIOS_PRN_TIMEOUT.
// Nothing is ever written to the printer.
#pragma once

#include <cstdint>

constexpr uint8_t BIOS_PRN_NOT_BUSY = 0x80;
constexpr uint8_t BIOS_PRN_ACK = 0x40;
constexpr uint8_t BIOS_PRN_NO_PAPER = 0x20;
constexpr uint8_t BIOS_PRN_SELECTED = 0x10;
constexpr uint8_t BIOS_PRN_IO_ERROR = 0x08;
constexpr uint8_t BIOS_PRN_TIMEOUT = 0x01;

// Reads the status of printer 0. The printer is opened at the first read and
// stays open for the rest of the run. Returns the BIOS status byte.
uint8_t bios_printer_status();

// Forgets the open printer, so that the next read takes KV_PRINTER afresh
// (and a trace starts from its first byte again).
void bios_printer_reset();

// The BIOS status byte for the parallel port's status register as the Linux
// driver reports it (LP_PBUSY .. LP_PERRORP, the register's own bits). The port already inverts BUSY,
// so its bit 7 reads 1 for "not busy"; ACK and ERROR are active low on the
// port and reported active high by the BIOS; bits 0 to 2 are not status lines.
uint8_t bios_printer_status_of_port(int lp_status);
