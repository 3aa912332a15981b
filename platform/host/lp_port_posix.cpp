// A POSIX host other than Linux has no portable way to read a parallel
// port's status lines: a printer device there reads as no port at all.
#include "platform/host/lp_port.h"

bool lp_port_status(int, int*) { return false; }
