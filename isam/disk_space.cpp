/*
 * Keeps a count of free bytes per drive number: measuring replaces it, charging lowers it through
 * the drive in the file's slot.
 */
#include "isam/disk_space.h"

#include "isam/file_io.h"

namespace isam {

int16_t drive_of_path(const char* dir) {
  // An empty text returns before dir[1] is read; "c:\data" goes on and gives 3.
  if (dir[0] == '\0' || dir[1] != ':') return 0;
  char c = dir[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return 0;
  return int16_t(c - 'A' + 1);
}

void measure_free_space(Engine& e, int16_t drive, const char* dir) {
  e.drive_free[drive] = io_free_space(drive, dir);
}

int32_t drive_free_space(const Engine& e, int16_t drive) { return e.drive_free[drive]; }

void charge_space(Engine& e, int16_t file, int16_t bytes) {
  e.drive_free[e.file_slot[file].drive] -= int32_t(bytes);
}

bool reset_disks(Engine& e) { return io_reset(e); }

}  // namespace isam
