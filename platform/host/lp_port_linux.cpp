// The port's status from the Linux parallel-port driver (LPGETSTATUS).
#include <linux/lp.h>
#include <sys/ioctl.h>

#include "platform/host/lp_port.h"

// The driver reports the register as it stands, bit for bit.
static_assert(LP_PBUSY == 0x80 && LP_PACK == 0x40 && LP_POUTPA == 0x20 && LP_PSELECD == 0x10 &&
              LP_PERRORP == 0x08);

bool lp_port_status(int fd, int* lines) { return ioctl(fd, LPGETSTATUS, lines) == 0; }
