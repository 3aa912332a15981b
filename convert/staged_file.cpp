#include "convert/staged_file.h"

#include <cstring>

#include "platform/dos_file.h"

namespace {

struct Stage {
  bool used;
  int16_t handle;
  char final_path[STAGED_PATH];
  char work_path[STAGED_PATH];
};

Stage stages[STAGED_MAX];

bool copy_text(const char* from, char* to, size_t cap) {
  const size_t n = std::strlen(from);
  if (n >= cap) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

int new_stage(const char* final_path) {
  for (int i = 0; i < STAGED_MAX; ++i) {
    Stage& s = stages[i];
    if (s.used) continue;
    if (!copy_text(final_path, s.final_path, sizeof s.final_path)) return -1;
    if (!staged_work_name(final_path, s.work_path, sizeof s.work_path)) return -1;
    s.handle = -1;
    s.used = true;
    return i;
  }
  return -1;
}

bool valid(int stage) { return stage >= 0 && stage < STAGED_MAX && stages[stage].used; }

void drop(Stage& s) {
  if (s.handle >= 0) dos_close(s.handle);
  s.handle = -1;
  dos_remove(s.work_path);
  s.used = false;
}

}  // namespace

bool staged_work_name(const char* final_path, char* work, size_t cap) {
  const size_t n = std::strlen(final_path);
  size_t base = n;  // start of the last component
  while (base > 0 && final_path[base - 1] != '\\' && final_path[base - 1] != '/' &&
         final_path[base - 1] != ':')
    --base;
  size_t dot = base;
  while (dot < n && final_path[dot] != '.') ++dot;
  const size_t base_len = dot - base;
  const size_t keep = base_len < 8 ? base_len : 7;  // characters of the base name kept
  const size_t len = base + keep + 1 + (n - dot);
  if (base_len == 0 || len >= cap) return false;
  std::memcpy(work, final_path, base + keep);
  work[base + keep] = '~';
  std::memcpy(work + base + keep + 1, final_path + dot, n - dot + 1);
  return true;
}

int staged_create(const char* final_path) {
  // A file that is there must be one we could write over, as creating it anew
  // would require; the work file then proves the directory takes new files.
  const int16_t existing = dos_open(final_path, DosAccess::write);
  if (existing >= 0) {
    dos_close(existing);
  } else {
    const int16_t readable = dos_open(final_path, DosAccess::read);
    if (readable >= 0) {
      dos_close(readable);
      return -1;
    }
  }
  const int stage = new_stage(final_path);
  if (stage < 0) return -1;
  Stage& s = stages[stage];
  s.handle = dos_create(s.work_path);
  if (s.handle < 0) {
    s.used = false;
    return -1;
  }
  return stage;
}

int staged_adopt(const char* final_path) { return new_stage(final_path); }

int16_t staged_handle(int stage) { return valid(stage) ? stages[stage].handle : -1; }

const char* staged_work_path(int stage) { return valid(stage) ? stages[stage].work_path : ""; }

bool staged_commit(int stage) {
  if (!valid(stage)) return false;
  Stage& s = stages[stage];
  if (s.handle >= 0) {
    dos_disk_reset();  // the new contents reach the disk before the name moves
    const bool closed = dos_close(s.handle) == 0;
    s.handle = -1;
    if (!closed) {
      drop(s);
      return false;
    }
  }
  if (!dos_rename(s.work_path, s.final_path)) {
    drop(s);
    return false;
  }
  s.used = false;
  return true;
}

void staged_discard_all() {
  for (Stage& s : stages)
    if (s.used) drop(s);
}
