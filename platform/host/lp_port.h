// The parallel port's status register, from a POSIX host's printer device.
#pragma once

// The register's status lines (bits 3 to 7, BUSY already inverted by the port)
// of the printer device open as `fd`, into *lines. Returns false when the
// device does not answer (it is no printer port, or this host has no way to
// ask one).
bool lp_port_status(int fd, int* lines);
