// The descriptor calls on a POSIX host other than Linux. posix_fallocate
// would grow the file's size, which a reservation must not, so space is
// never reserved ahead: the layer above then writes as it goes and learns of
// a full disk from the write. Writing back and dropping pages are left to
// the host's own timing; reading ahead is asked for where the host has
// posix_fadvise (it is optional in POSIX, and macOS lacks it).
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/host/fd_extras.h"
#include "platform/host/host_spans.h"

void fd_start_writeback(int, uint32_t, uint32_t) {}

int fd_reserve(int, uint32_t, uint32_t) { return EOPNOTSUPP; }

void fd_punch(int, int64_t, int64_t) {}

void fd_advise_read_ahead([[maybe_unused]] int fd) {
#if defined(POSIX_FADV_WILLNEED)
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
#endif
}

void fd_drop_pages(int) {}

// preadv and pwritev are not in POSIX: a span at a time. An error after some
// spans moved counts as a short transfer; the layer above asks again for the
// rest and then learns the error.
int64_t fd_read_vec(int fd, const DosSpan* spans, int count, int64_t offset) {
  return host_span_by_span(spans, count, offset, [fd](void* at, uint16_t n, int64_t off) -> int64_t {
    return pread(fd, at, n, static_cast<off_t>(off));
  });
}

int64_t fd_write_vec(int fd, const DosSpan* spans, int count, int64_t offset) {
  return host_span_by_span(spans, count, offset, [fd](void* at, uint16_t n, int64_t off) -> int64_t {
    return pwrite(fd, at, n, static_cast<off_t>(off));
  });
}
