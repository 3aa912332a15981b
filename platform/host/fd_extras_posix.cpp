// The descriptor calls on a POSIX host other than Linux. posix_fallocate
// would grow the file's size, which a reservation must not, so space is
// never reserved ahead: the layer above then writes as it goes and learns of
// a full disk from the write. Writing back and dropping pages are left to
// the host's own timing; reading ahead is asked for where the host has
// posix_fadvise (it is optional in POSIX, and macOS lacks it).
#include <errno.h>
#include <fcntl.h>

#include "platform/host/fd_extras.h"

void fd_start_writeback(int, uint32_t, uint32_t) {}

int fd_reserve(int, uint32_t, uint32_t) { return EOPNOTSUPP; }

void fd_punch(int, int64_t, int64_t) {}

void fd_advise_read_ahead([[maybe_unused]] int fd) {
#if defined(POSIX_FADV_WILLNEED)
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
#endif
}

void fd_drop_pages(int) {}
