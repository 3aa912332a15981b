// The floor of the move alone: move_floor DIR replaces the files in DIR
// named below (each must be there) with new ones of the same sizes, in the
// order kv2zv puts its files in place, with no conversion before it: the
// work files and a marker written, the files, the marker and the directory
// flushed in one batch, the former files renamed aside and the work files
// to their names, the directory flushed, the marker and the former files
// removed together. Through the same platform layer as kv2zv, so what it
// costs is what any durable replacement of these files costs here.
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_file.h"

namespace {

constexpr int FILES = 5;
const char* const NAMES[FILES] = {"ZVUIFIL.DAT", "KV2ZV.LOG", "ZVACTFIL.IXP", "ZVACTFIL.IX1", "ZVACTFIL.DAT"};
constexpr uint16_t CHUNK = 64512;
constexpr uint16_t MARKER_BYTES = 290;  // about what kv2zv's marker holds
char block[CHUNK];
char final_name[FILES][512], work_name[FILES][512], backup_name[FILES][512], marker_name[512], dir[512];

// `name` in DIR, with `mark` (when not 0) where kv2zv marks its work and
// backup names: after a base name shorter than 8, else in its eighth place.
bool name_in(char* out, const char* d, const char* name, char mark) {
  const char* dot = std::strchr(name, '.');
  const int base = static_cast<int>(dot - name);
  const int n = mark == 0  ? std::snprintf(out, 512, "%s/%s", d, name)
                : base < 8 ? std::snprintf(out, 512, "%s/%.*s%c%s", d, base, name, mark, dot)
                           : std::snprintf(out, 512, "%s/%.7s%c%s", d, name, mark, dot);
  return n > 0 && n < 512;
}

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "move_floor: %s %s: %s\n", what, path, dos_error_text());
  return 1;
}

// Writes `total` bytes to a new file `path`; its handle, or -1.
int16_t write_new(const char* path, int32_t total) {
  const int16_t h = dos_create_new(path);
  if (h < 0) return h;
  for (int32_t done = 0; done < total;) {
    const uint16_t n = static_cast<uint16_t>(total - done < CHUNK ? total - done : CHUNK);
    if (dos_write_at(h, block, n, static_cast<uint32_t>(done)) != n) {
      dos_close(h);
      return -1;
    }
    done += n;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: move_floor DIR\n");
    return 2;
  }
  if (std::snprintf(dir, sizeof dir, "%s/", argv[1]) >= static_cast<int>(sizeof dir)) return 2;
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>(i * 7);
  int16_t handle[FILES + 1];
  for (int i = 0; i < FILES; ++i) {
    if (!name_in(final_name[i], argv[1], NAMES[i], 0) || !name_in(work_name[i], argv[1], NAMES[i], '~') ||
        !name_in(backup_name[i], argv[1], NAMES[i], '-'))
      return 2;
    const int16_t former = dos_open(final_name[i], DosAccess::read);
    if (former < 0) return fail("cannot open", final_name[i]);
    const int32_t size = dos_file_size(former);
    dos_close(former);
    if (size < 0) return fail("cannot size", final_name[i]);
    handle[i] = write_new(work_name[i], size);
    if (handle[i] < 0) return fail("cannot write", work_name[i]);
  }
  if (!name_in(marker_name, argv[1], "KV2ZV~.MOV", 0)) return 2;
  handle[FILES] = write_new(marker_name, MARKER_BYTES);
  if (handle[FILES] < 0) return fail("cannot write", marker_name);
  bool dir_flushed = false;
  if (dos_flush_handles(handle, FILES + 1, dir, &dir_flushed) != FILES + 1 || !dir_flushed)
    return fail("cannot flush the files of", dir);
  for (int i = 0; i < FILES; ++i)
    if (!dos_rename(final_name[i], backup_name[i])) return fail("cannot rename", final_name[i]);
  for (int i = 0; i < FILES; ++i)
    if (!dos_rename(work_name[i], final_name[i])) return fail("cannot rename", work_name[i]);
  if (!dos_sync_dir(dir)) return fail("cannot flush", dir);
  const char* gone[FILES + 1] = {marker_name};
  for (int i = 0; i < FILES; ++i) gone[i + 1] = backup_name[i];
  if (!dos_remove_all(gone, FILES + 1)) return fail("cannot remove the backups in", dir);
  for (int i = 0; i <= FILES; ++i) dos_close(handle[i]);
  dos_end_background();
  return 0;
}
