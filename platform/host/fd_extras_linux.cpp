// The descriptor calls Linux has: sync_file_range, fallocate, posix_fadvise,
// preadv and pwritev.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/uio.h>

#include "platform/host/fd_extras.h"

// An n of 0 means through to the end of the file. Only data pages are started on their way, so
// durability still needs a later fdatasync.
void fd_start_writeback(int fd, uint32_t offset, uint32_t n) {
  (void)sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

int fd_reserve(int fd, uint32_t offset, uint32_t n) {
  int r;
  // Repeating after a signal is harmless: blocks already reserved stay so.
  do {
    r = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(n));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  // A kernel without the call reads as a file system that cannot reserve.
  return errno == ENOSYS ? EOPNOTSUPP : errno;
}

// Linux refuses PUNCH_HOLE without KEEP_SIZE. Partly covered blocks stay but their covered bytes
// become zero: with 4096-byte blocks, offset 1000 and len 8000 free only 4096..8191.
void fd_punch(int fd, int64_t offset, int64_t len) {
  (void)fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(len));
}

void fd_advise_read_ahead(int fd) { (void)posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED); }

// Dirty pages stay cached, so flush first.
void fd_drop_pages(int fd) { (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

namespace {

// The spans as the host's vector; `iov` holds DOS_SPANS_MOST.
int to_iovec(const DosSpan* spans, int count, iovec* iov) {
  for (int i = 0; i < count; ++i) iov[i] = iovec{spans[i].at, spans[i].n};
  return count;
}

}  // namespace

int64_t fd_read_vec(int fd, const DosSpan* spans, int count, int64_t offset) {
  iovec iov[DOS_SPANS_MOST];
  // Argument order does not matter: iov's address is fixed, and to_iovec fills it before the call.
  return preadv(fd, iov, to_iovec(spans, count, iov), static_cast<off_t>(offset));
}

int64_t fd_write_vec(int fd, const DosSpan* spans, int count, int64_t offset) {
  iovec iov[DOS_SPANS_MOST];
  // With O_APPEND, Linux writes at the end whatever the offset.
  return pwritev(fd, iov, to_iovec(spans, count, iov), static_cast<off_t>(offset));
}
