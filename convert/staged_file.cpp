#include "convert/staged_file.h"

#include <cstring>

#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/file_rescue.h"

namespace {

struct Stage {
  bool used;
  int16_t handle;
  char final_path[STAGED_PATH];
  char work_path[STAGED_PATH];
};

Stage stages[STAGED_MAX];
static_assert(STAGED_MAX <= RESCUE_MAX, "every stage has a pair for the signal handler");

// What the marker holds; anything else (a marker cut short) is no marker.
constexpr char MARKER_TEXT[] = "KV2ZV: every work file is complete\r\n";
constexpr uint16_t MARKER_LEN = sizeof MARKER_TEXT - 1;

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
    // A signal from here on removes the work file, whoever makes it.
    rescue_set(i, s.work_path, s.final_path);
    con_set_signal_hook(rescue_run);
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
  rescue_drop(static_cast<int>(&s - stages));
}

bool marker_complete(const char* path) {
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) return false;
  char text[MARKER_LEN + 1];
  const int32_t got = dos_read_at(h, text, sizeof text, 0);
  dos_close(h);
  return got == MARKER_LEN && std::memcmp(text, MARKER_TEXT, MARKER_LEN) == 0;
}

bool write_marker(const char* path) {
  const int16_t h = dos_create(path);
  if (h < 0) return false;
  const bool put = dos_write_at(h, MARKER_TEXT, MARKER_LEN, 0) == MARKER_LEN;
  const bool closed = dos_close(h) == 0;
  if (put && closed && dos_flush_file(path)) return true;
  dos_remove(path);
  return false;
}

// Flushes the names of the directory that holds `path` (its text up to the
// last separator or drive colon): what was made, renamed or removed there
// outlasts a power cut from here on.
bool sync_dir_of(const char* path) {
  char dir[STAGED_PATH];
  size_t n = std::strlen(path);
  while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/' && path[n - 1] != ':') --n;
  if (n >= sizeof dir) return false;
  std::memcpy(dir, path, n);
  dir[n] = '\0';
  return dos_sync_dir(dir);
}

bool exists(const char* path) {
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) return false;
  dos_close(h);
  return true;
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

bool staged_replaceable(const char* final_path) {
  // A file that is there must be one we could write over, as creating it anew
  // would require (a read-only, immutable or locked file is not).
  const int16_t existing = dos_open(final_path, DosAccess::write);
  if (existing >= 0) {
    dos_close(existing);
    return true;
  }
  const int16_t readable = dos_open(final_path, DosAccess::read);
  if (readable < 0) return true;
  dos_close(readable);
  return false;
}

int staged_create(const char* final_path) {
  // The work file then proves the directory takes new files.
  if (!staged_replaceable(final_path)) return -1;
  const int stage = new_stage(final_path);
  if (stage < 0) return -1;
  Stage& s = stages[stage];
  s.handle = dos_create(s.work_path);
  if (s.handle < 0) {
    s.used = false;
    rescue_drop(stage);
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
    const bool closed = dos_close(s.handle) == 0;
    s.handle = -1;
    if (!closed) {
      drop(s);
      return false;
    }
  }
  // The new contents reach the disk before the name moves.
  if (!dos_flush_file(s.work_path) || !dos_rename(s.work_path, s.final_path)) {
    drop(s);
    return false;
  }
  s.used = false;
  rescue_drop(stage);
  return true;
}

void staged_discard_all() {
  for (Stage& s : stages)
    if (s.used) drop(s);
}

void staged_drop_former() {
  for (const Stage& s : stages)
    if (s.used) dos_drop_cached(s.final_path);
}

bool staged_commit_all(const char* marker_path) {
  bool flushed = true;
  for (Stage& s : stages) {
    if (!s.used) continue;
    if (s.handle >= 0 && dos_close(s.handle) != 0) flushed = false;
    s.handle = -1;
    // Every new content on the disk before any name moves; only the files
    // written here are flushed.
    if (flushed && !dos_flush_file(s.work_path)) flushed = false;
  }
  // Nothing works behind the program while the files move. (The flushes
  // above wait alongside the helper's last ones, not after them.)
  dos_end_background();
  // From here until the marker stands, a signal leaves everything to the next
  // run, which decides by the marker.
  rescue_set_phase(RescuePhase::hold);
  if (!flushed || !write_marker(marker_path)) {
    rescue_set_phase(RescuePhase::discard);
    staged_discard_all();
    return false;
  }
  // The marker and the work files' names on the disk before the first rename.
  if (!sync_dir_of(marker_path)) {
    dos_remove(marker_path);
    rescue_set_phase(RescuePhase::discard);
    staged_discard_all();
    return false;
  }
  rescue_set_marker(marker_path);
  rescue_set_phase(RescuePhase::finish);
  bool all = true;
  int renamed = 0;
  for (int i = 0; i < STAGED_MAX; ++i) {
    Stage& s = stages[i];
    if (!s.used) continue;
    // With the marker standing the move can only go forward, and a failed
    // rename would leave new and former files side by side until the next
    // run: it is tried once more first.
    if (!dos_rename(s.work_path, s.final_path) && !dos_rename(s.work_path, s.final_path)) {
      all = false;
      break;
    }
    ++renamed;
    s.used = false;
    rescue_drop(i);
  }
  if (!all && renamed == 0) {
    // No former file is replaced yet: the whole move is undone. The marker
    // goes first, and for good, so that no later run finishes a move from
    // work files this one is removing.
    rescue_set_phase(RescuePhase::hold);
    dos_remove(marker_path);
    sync_dir_of(marker_path);
    rescue_set_marker("");
    rescue_set_phase(RescuePhase::discard);
    staged_discard_all();
    return false;
  }
  // Every name in place on the disk before the marker goes; if that cannot
  // be made sure of, the marker stays for the next run to finish by.
  if (all && !sync_dir_of(marker_path) && !sync_dir_of(marker_path)) all = false;
  if (all) dos_remove(marker_path);
  // What is left is the next run's to finish, not to discard.
  for (int i = 0; i < STAGED_MAX; ++i) {
    stages[i].used = false;
    rescue_drop(i);
  }
  rescue_set_marker("");
  rescue_set_phase(RescuePhase::discard);
  return all;
}

bool staged_recover(const char* marker_path, const char* const* final_paths, int n) {
  const bool forward = marker_complete(marker_path);
  bool all = true;
  for (int i = 0; i < n; ++i) {
    char work[STAGED_PATH];
    if (!staged_work_name(final_paths[i], work, sizeof work)) continue;
    if (!exists(work)) continue;
    if (forward) {
      if (!dos_rename(work, final_paths[i])) all = false;
    } else {
      dos_remove(work);
    }
  }
  // A finished move reaches the disk before its marker goes.
  if (all && forward && !sync_dir_of(marker_path)) all = false;
  if (all) dos_remove(marker_path);
  return all;
}
