// Calls on an open descriptor that only some POSIX hosts have. Linux makes
// them (fd_extras_linux.cpp); any other POSIX host (macOS) gets
// fd_extras_posix.cpp, which does what POSIX alone allows: nothing ahead of
// time but the read-ahead where posix_fadvise exists, since none of them
// changes what a file holds.
#pragma once

#include <cstdint>

#include "platform/dos/dos_file.h"

// Starts writing the bytes [offset, offset + n) to the disk without waiting;
// nothing where the host cannot.
void fd_start_writeback(int fd, uint32_t offset, uint32_t n);

// Sets disk space aside for the bytes [offset, offset + n) without changing the
// file's size. Returns 0, or the host's error number (EOPNOTSUPP where the
// host cannot reserve space at all).
int fd_reserve(int fd, uint32_t offset, uint32_t n);

// Frees the blocks that lie wholly inside [offset, offset + len), the size
// and the bytes elsewhere untouched; nothing where the host cannot.
void fd_punch(int fd, int64_t offset, int64_t len);

// Tells the host that the whole file will be read soon, so that it may read
// it from the disk in large transfers ahead of the reads; nothing where it
// cannot.
void fd_advise_read_ahead(int fd);

// Tells the host that nobody here reads the file again, so that it may drop
// the pages it keeps of it; nothing where it cannot.
void fd_drop_pages(int fd);

// One read (write) at `offset` into (from) the `count` spans in order:
// preadv (pwritev) where the host has it, else a pread (pwrite) a span until
// one falls short. Returns the bytes moved, or -1 with errno set.
int64_t fd_read_vec(int fd, const DosSpan* spans, int count, int64_t offset);
int64_t fd_write_vec(int fd, const DosSpan* spans, int count, int64_t offset);
