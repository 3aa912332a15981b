#include "isam/disk_space.h"

#include <algorithm>

#include "isam/cache_tables.h"
#include "isam/engine.h"
#include "platform/dos/dos_file.h"

namespace isam {

namespace {

// The host entry for file system `fs`: the one that already counts it, or
// else one that no other open file charges.
int16_t host_entry(EngineState& e, int16_t file, uint64_t fs) {
  if (fs == 0) return 0;
  for (int k = 0; k < HOST_FS_COUNT; ++k)
    if (e.host_fs[k] == fs) return int16_t(DRIVE_COUNT + k);
  for (int k = 0; k < HOST_FS_COUNT; ++k) {
    const int16_t entry = int16_t(DRIVE_COUNT + k);
    bool taken = false;
    for (int16_t g = 0; g < FILE_COUNT; ++g)
      if (g != file && e.file_slot[g].is_open == 1 && e.file_slot[g].space == entry) taken = true;
    if (!taken) {
      e.host_fs[k] = fs;
      return entry;
    }
  }
  return 0;
}

}  // namespace

int16_t drive_of_path(const char* dir) {
  if (dir[0] == '\0' || dir[1] != ':') return 0;
  char c = dir[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return 0;
  return int16_t(c - 'A' + 1);
}

void measure_free_space(EngineState& e, int16_t file) {
  FileSlot& f = e.file_slot[file];
  uint64_t fs = 0;
  const int32_t bytes = dos_free_space(f.drive, f.dir, &fs);
  // A drive letter is one count however its directory is mapped, as on DOS;
  // a host path is counted where it lives, so that the full or read-only disk
  // a file is only read from does not stand for the one another is written to.
  f.space = f.drive != 0 ? f.drive : host_entry(e, file, fs);
  e.drive_free[f.space] = bytes;
}

int32_t drive_free_space(const EngineState& e, int16_t space) { return e.drive_free[space]; }

void charge_space(EngineState& e, int16_t file, int16_t bytes) {
  e.drive_free[e.file_slot[file].space] -= int32_t(bytes);
}

void reset_disks() { dos_disk_reset(); }

namespace {

// Gives back the space set aside ahead of every followed file's bytes.
void release_spare(PageCache& c) {
  for (CacheFile& f : c.file) {
    if (f.handle < 0 || f.reserved <= f.size) continue;
    dos_release_reserve(f.handle, f.size, f.reserved - f.size);
    f.reserved = f.size;
  }
}

}  // namespace

// Sets disk space aside for the file up to `end`: a step ahead when it can,
// just what is needed when the disk has no more; the steps ahead of other
// files never take the room that this file's bytes need.
bool reserve_growth(PageCache& c, CacheFile& f, uint32_t end) {
  if (end <= f.reserved) return true;
  uint32_t ahead = std::max<uint32_t>(end, f.reserved + RESERVE_STEP);
  if (ahead > end) {
    int r = dos_reserve(f.handle, f.reserved, ahead - f.reserved, false);
    if (r < 0) return false;
    if (r > 0) {
      f.reserved = ahead;
      return true;
    }
  }
  release_spare(c);
  if (dos_reserve(f.handle, f.reserved, end - f.reserved, true) <= 0) return false;
  f.reserved = end;
  return true;
}

}  // namespace isam
