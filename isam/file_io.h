// The one door through which the engine's index and data files are read and
// written: positional transfers by handle. A faster layer (caching, batching)
// can replace this file alone as long as the bytes on disk stay the same.
#pragma once

#include <cstdint>

namespace isam {

// Creates (or empties) a file for reading and writing: handle or -1.
int16_t io_create(const char* path);
// Opens an existing file for reading and writing, for reading only where the
// host refuses writing: handle or -1.
int16_t io_open(const char* path);
void io_close(int16_t handle);
// Reads up to n bytes at off: the count that arrived, or -1.
int32_t io_read(int16_t handle, void* buf, uint16_t n, uint32_t off);
// True when all n bytes at off arrived.
bool io_read_all(int16_t handle, void* buf, uint16_t n, uint32_t off);
// True when all n bytes were written at off (a short write counts as failed).
bool io_write_all(int16_t handle, const void* buf, uint16_t n, uint32_t off);
// Size of the file, or -1.
int32_t io_size(int16_t handle);
// Flushes every open file to the disk.
void io_reset();
// Free bytes of a drive (0 = the file system of dir), or -1; *fs_id is the
// device number of the host file system measured, 0 when it cannot be told.
int32_t io_free_space(int16_t drive, const char* dir, uint64_t* fs_id);

}  // namespace isam
