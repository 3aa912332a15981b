// The descriptor calls on a POSIX host other than Linux. posix_fallocate
// would grow the file's size, which a reservation must not, so space is
// never reserved ahead: the layer above then writes as it goes and learns of
// a full disk from the write. Writing back and dropping pages are left to
// the host's own timing.
#include <errno.h>

#include "platform/host/fd_extras.h"

void fd_start_writeback(int, uint32_t, uint32_t) {}

int fd_reserve(int, uint32_t, uint32_t) { return EOPNOTSUPP; }

void fd_punch(int, int64_t, int64_t) {}

void fd_drop_pages(int) {}
