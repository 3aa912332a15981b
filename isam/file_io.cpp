/*
 * Passes the engine's file calls straight to the platform layer, holding no state of its own. The
 * two _all calls reduce a transfer count to whole or failed.
 */
#include "isam/file_io.h"

#include "platform/dos_file.h"

namespace isam {

int16_t io_create(const char* path) { return dos_create(path); }
int16_t io_open(const char* path) { return dos_open_update(path); }
void io_close(int16_t handle) { dos_close(handle); }

int32_t io_read(int16_t handle, void* buf, uint16_t n, uint32_t off) {
  return dos_read_at(handle, buf, n, off);
}

bool io_read_all(int16_t handle, void* buf, uint16_t n, uint32_t off) {
  // A short count and the -1 of a failure both differ from n: 300 bytes of 512 give false.
  return dos_read_at(handle, buf, n, off) == int32_t(n);
}

bool io_write_all(int16_t handle, const void* buf, uint16_t n, uint32_t off) {
  return dos_write_at(handle, buf, n, off) == int32_t(n);
}

int32_t io_size(int16_t handle) { return dos_file_size(handle); }
void io_reset() { dos_disk_reset(); }
int32_t io_free_space(int16_t drive, const char* dir, uint64_t* fs_id) {
  return dos_free_space(drive, dir, fs_id);
}

}  // namespace isam
