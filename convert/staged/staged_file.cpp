#include "convert/staged/staged_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/staged/crc32.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_file.h"
#include "convert/staged/file_rescue.h"

namespace {

struct Stage {
  bool used;
  bool has_former;  // a former file stood at the final name when the move began
  bool backed_up;   // the former file bears the backup name
  bool moved;       // the work file bears the final name
  int16_t handle;
  uint32_t size;
  uint32_t crc;
  uint32_t noted;      // the first bytes of the work file counted in noted_crc
  uint32_t noted_crc;
  char final_path[STAGED_PATH];
  char work_path[STAGED_PATH];
  char backup_path[STAGED_PATH];
};

Stage stages[STAGED_MAX];
static_assert(STAGED_MAX <= RESCUE_MAX, "every stage has a pair for the signal handler");

constexpr char MARKER_HEAD[] = "KV2ZV move 1\r\n";
constexpr size_t MARKER_CAP = 1024;  // a head, 8 lines of at most 70, the end
constexpr size_t NAME_CAP = 13;      // an 8.3 name and its terminator

char marker_text[MARKER_CAP];
char problem[STAGED_PATH + 96];
bool decided = false;
uint8_t read_buf[32768];

bool copy_text(const char* from, char* to, size_t cap) {
  const size_t n = std::strlen(from);
  if (n >= cap) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

void set_problem(const char* path, const char* why) {
  std::snprintf(problem, sizeof problem, "%s: %s", path, why[0] != '\0' ? why : "refused");
}

// The former files found replaceable in this run. The run holds the
// directory's lock from before the first question to the move, so an answer
// stands until then, and each file is asked once; the move or the end of the
// run forgets them.
char replaceable[STAGED_MAX][STAGED_PATH];
int n_replaceable = 0;

void forget_replaceable() { n_replaceable = 0; }

// Work names and the marker whose leftovers staged_recover removed: under
// the run's lock nothing makes them again until this run does, so the
// removal before each is made is spared. Each is used once.
char cleared[STAGED_MAX + 1][STAGED_PATH];
int n_cleared = 0;

void note_cleared(const char* path) {
  if (n_cleared <= STAGED_MAX && copy_text(path, cleared[n_cleared], STAGED_PATH)) ++n_cleared;
}

// Removes a leftover of `path` unless staged_recover cleared it already.
void remove_leftover(const char* path) {
  for (int i = 0; i < n_cleared; ++i) {
    if (std::strcmp(cleared[i], path) != 0) continue;
    --n_cleared;
    std::memcpy(cleared[i], cleared[n_cleared], STAGED_PATH);
    return;
  }
  dos_remove(path);
}

// Where the last component of `path` starts.
size_t base_of(const char* path) {
  size_t n = std::strlen(path);
  while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/' && path[n - 1] != ':') --n;
  return n;
}

// The work name with `mark` in place of the base name's 8th character.
bool marked_name(const char* final_path, char mark, char* out, size_t cap) {
  const size_t n = std::strlen(final_path);
  const size_t base = base_of(final_path);
  size_t dot = base;
  while (dot < n && final_path[dot] != '.') ++dot;
  const size_t base_len = dot - base;
  const size_t keep = base_len < 8 ? base_len : 7;  // characters of the base name kept
  const size_t len = base + keep + 1 + (n - dot);
  if (base_len == 0 || len >= cap) return false;
  std::memcpy(out, final_path, base + keep);
  out[base + keep] = mark;
  std::memcpy(out + base + keep + 1, final_path + dot, n - dot + 1);
  return true;
}

int new_stage(const char* final_path) {
  for (int i = 0; i < STAGED_MAX; ++i) {
    Stage& s = stages[i];
    if (s.used) continue;
    if (!copy_text(final_path, s.final_path, sizeof s.final_path)) return -1;
    if (!staged_work_name(final_path, s.work_path, sizeof s.work_path)) return -1;
    if (!staged_backup_name(final_path, s.backup_path, sizeof s.backup_path)) return -1;
    s.handle = -1;
    s.has_former = s.backed_up = s.moved = false;
    s.size = s.crc = 0;
    s.noted = s.noted_crc = 0;
    s.used = true;
    // Under the run's lock a file of the work name is a leftover; the new one
    // is made new, so that nothing planted there is followed.
    remove_leftover(s.work_path);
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

bool exists(const char* path) {
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) return false;
  dos_close(h);
  return true;
}

// Reads the file from byte `at` to its end, carrying the CRC-32 `c` of the
// bytes before: its size and CRC-32. False when it cannot be read.
bool measure_from(int16_t h, uint32_t at, uint32_t c, uint32_t* size, uint32_t* crc) {
  for (;;) {
    const int32_t got = dos_read_at(h, read_buf, sizeof read_buf, at);
    if (got < 0) return false;
    if (got == 0) break;
    c = crc32_update(c, read_buf, static_cast<size_t>(got));
    at += static_cast<uint32_t>(got);
  }
  *size = at;
  *crc = c;
  return true;
}

bool measure(int16_t h, uint32_t* size, uint32_t* crc) { return measure_from(h, 0, 0, size, crc); }

// Whether the file at `path` holds exactly the bytes listed.
bool holds(const char* path, uint32_t size, uint32_t crc) {
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) return false;
  uint32_t got_size = 0, got_crc = 0;
  const bool read = dos_file_size(h) == static_cast<int32_t>(size) && measure(h, &got_size, &got_crc);
  dos_close(h);
  return read && got_size == size && got_crc == crc;
}

// The directory text of `path` (up to its last separator or drive colon)
// in `dir`, of STAGED_PATH bytes. False when it does not fit.
bool dir_of(const char* path, char* dir) {
  const size_t n = base_of(path);
  if (n >= STAGED_PATH) return false;
  std::memcpy(dir, path, n);
  dir[n] = '\0';
  return true;
}

// Flushes the names of the directory that holds `path`: what was made,
// renamed or removed there outlasts a power cut from here on. Tried twice.
bool sync_dir_of(const char* path) {
  char dir[STAGED_PATH];
  return dir_of(path, dir) && (dos_sync_dir(dir) || dos_sync_dir(dir));
}

// A rename is tried twice: a refusal may be passing (a scanner holding the
// file on Windows).
bool rename_over(const char* from, const char* to) {
  if (dos_rename(from, to) || dos_rename(from, to)) return true;
  set_problem(from, dos_error_text());
  return false;
}

// Makes the marker new and writes it, listing every stage's file: its open
// handle, which the move flushes with the work files, or -1 (staged_problem
// set, no marker left).
int16_t make_marker(const char* path) {
  size_t len = 0;
  int n = std::snprintf(marker_text, sizeof marker_text, "%s", MARKER_HEAD);
  len = static_cast<size_t>(n);
  int count = 0;
  for (const Stage& s : stages) {
    if (!s.used) continue;
    n = std::snprintf(marker_text + len, sizeof marker_text - len, "F %s %s %s %lu %08lx\r\n",
                      s.final_path + base_of(s.final_path), s.work_path + base_of(s.work_path),
                      s.has_former ? s.backup_path + base_of(s.backup_path) : "-",
                      static_cast<unsigned long>(s.size), static_cast<unsigned long>(s.crc));
    if (n < 0 || static_cast<size_t>(n) >= sizeof marker_text - len) return -1;
    len += static_cast<size_t>(n);
    ++count;
  }
  n = std::snprintf(marker_text + len, sizeof marker_text - len, "end %d\r\n", count);
  if (n < 0 || static_cast<size_t>(n) >= sizeof marker_text - len) return -1;
  len += static_cast<size_t>(n);

  remove_leftover(path);  // a leftover under the lock; the marker is made new
  const int16_t h = dos_create_new(path);
  if (h < 0) {
    set_problem(path, dos_error_text());
    return -1;
  }
  if (dos_write_at(h, marker_text, static_cast<uint16_t>(len), 0) == static_cast<int32_t>(len)) return h;
  dos_close(h);
  set_problem(path, "can't be written");
  dos_remove(path);
  return -1;
}

// A former file found under another letter case (zvuifil.dat for
// ZVUIFIL.DAT) keeps its spelling: once it bears the backup name, the final
// name would no longer find it.
char host_text[STAGED_PATH * 4];
void take_host_spelling(char* final_path) {
  if (!dos_host_path(final_path, host_text, sizeof host_text)) return;
  const char* host_base = host_text + base_of(host_text);
  const size_t base = base_of(final_path);
  if (std::strlen(host_base) == std::strlen(final_path + base)) std::memcpy(final_path + base, host_base, std::strlen(host_base));
}

// Gives each work file the former file's mode and owner and notes its size
// and CRC (from the bytes noted of it, the rest read back), through a handle
// kept open for the flush: the one the run wrote it through, or, for a file
// adopted, one opened here. False (staged_problem set) on a failure.
bool prepare_work_files() {
  for (Stage& s : stages) {
    if (!s.used) continue;
    // One look at the name: the file there proved replaceable (a regular
    // file) and the run's lock keeps it so.
    s.has_former = dos_entry_kind(s.final_path) == DosEntry::file;
    if (s.has_former) take_host_spelling(s.final_path);
    if (s.handle < 0) s.handle = dos_open(s.work_path, DosAccess::read_write);
    if (s.handle < 0) {
      set_problem(s.work_path, dos_error_text());
      return false;
    }
    if (s.has_former) dos_copy_owner_mode(s.final_path, s.handle);
    // What was noted of the file is its beginning as it stands: only the
    // rest is read. A file shorter than that was changed since, and is read
    // whole.
    const int32_t size = dos_file_size(s.handle);
    bool read = size >= 0;
    if (read && s.noted == static_cast<uint32_t>(size)) {
      s.size = s.noted;
      s.crc = s.noted_crc;
    } else if (read) {
      read = s.noted < static_cast<uint32_t>(size) ? measure_from(s.handle, s.noted, s.noted_crc, &s.size, &s.crc)
                                                   : measure(s.handle, &s.size, &s.crc);
    }
    if (!read) {
      set_problem(s.work_path, "can't be read back or flushed");
      return false;
    }
  }
  return true;
}

// Flushes every work file and the marker (open as `marker`, its path
// `marker_path`) and the names of their directory at once: the disk's
// flushes of one file need not wait for another's, nor the directory's for
// theirs. Then closes them all. False (staged_problem set) when a file could
// not be flushed or closed, or the directory not flushed (its flush tried
// once more alone).
bool flush_and_close(int16_t marker, const char* marker_path) {
  int16_t handles[STAGED_MAX + 1];
  const char* paths[STAGED_MAX + 1];
  int n = 0;
  for (const Stage& s : stages) {
    if (!s.used) continue;
    handles[n] = s.handle;
    paths[n++] = s.work_path;
  }
  handles[n] = marker;
  paths[n++] = marker_path;
  char dir[STAGED_PATH];
  const bool dir_known = dir_of(marker_path, dir);
  bool dir_flushed = false;
  const int failed = dos_flush_handles(handles, n, dir_known ? dir : nullptr, &dir_flushed);
  bool ok = failed == n;
  if (!ok) set_problem(paths[failed], failed == n - 1 ? "can't be written" : "can't be read back or flushed");
  for (Stage& s : stages) {
    if (!s.used || s.handle < 0) continue;
    if (dos_close(s.handle) != 0 && ok) {
      set_problem(s.work_path, "can't be written");
      ok = false;
    }
    s.handle = -1;
  }
  if (dos_close(marker) != 0 && ok) {
    set_problem(marker_path, "can't be written");
    ok = false;
  }
  if (ok && !dir_flushed && !(dir_known && dos_sync_dir(dir))) {
    set_problem(marker_path, "the directory can't be flushed");
    ok = false;
  }
  return ok;
}

// Undoes a move begun by this run: the former files back under their names,
// a new file that had none removed, then the work files and the marker.
// Returns false (the marker kept for the next run) when a rename is refused
// or the directory cannot be flushed first.
bool undo_move(const char* marker_path) {
  // The renames made so far reach the disk before any is undone. The move
  // makes no flush of the directory between its two passes; without this
  // one, a power cut amid the undoing could keep a new file at its final
  // name while its former file's backup name never reached the disk, beside
  // a work file the undoing removed: a state neither way could leave. When
  // the flush fails, the marker stays and the next run finishes the move.
  if (!sync_dir_of(marker_path)) return false;
  bool back = true;
  for (int i = STAGED_MAX - 1; i >= 0; --i) {
    Stage& s = stages[i];
    if (!s.used) continue;
    if (s.backed_up) {
      if (rename_over(s.backup_path, s.final_path)) s.backed_up = s.moved = false;
      else back = false;
    } else if (s.moved && !s.has_former) {
      if (dos_remove(s.final_path)) s.moved = false;
      else back = false;
    }
  }
  if (!back) return false;
  for (Stage& s : stages)
    if (s.used && !s.moved) dos_remove(s.work_path);
  sync_dir_of(marker_path);
  dos_remove(marker_path);
  sync_dir_of(marker_path);
  return true;
}

// One file of a marker, as read back.
struct Listed {
  char final_path[STAGED_PATH];
  char work_path[STAGED_PATH];
  char backup_path[STAGED_PATH];  // "" when no former file was there
  uint32_t size;
  uint32_t crc;
};
Listed listed[STAGED_MAX];

bool plain_name(const char* name) {
  const size_t n = std::strlen(name);
  if (n == 0 || n >= NAME_CAP) return false;
  for (size_t i = 0; i < n; ++i)
    if (name[i] == '\\' || name[i] == '/' || name[i] == ':') return false;
  return true;
}

bool join_dir(const char* marker_path, const char* name, char* out) {
  const size_t d = base_of(marker_path), n = std::strlen(name);
  if (d + n >= STAGED_PATH) return false;
  std::memcpy(out, marker_path, d);
  std::memcpy(out + d, name, n + 1);
  return true;
}

// Reads the marker into `listed`. Returns the number of files, or -1 when
// there is no complete marker.
int read_marker(const char* path) {
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) return -1;
  const int32_t got = dos_read_at(h, marker_text, sizeof marker_text - 1, 0);
  dos_close(h);
  if (got <= 0) return -1;
  marker_text[got] = '\0';
  const size_t head = sizeof MARKER_HEAD - 1;
  if (std::strncmp(marker_text, MARKER_HEAD, head) != 0) return -1;
  const char* p = marker_text + head;
  int n = 0;
  for (;;) {
    const char* eol = std::strstr(p, "\r\n");
    if (eol == nullptr) return -1;
    char line[160];
    const size_t len = static_cast<size_t>(eol - p);
    if (len >= sizeof line) return -1;
    std::memcpy(line, p, len);
    line[len] = '\0';
    p = eol + 2;
    int count = 0;
    char tail = 0;
    if (std::sscanf(line, "end %d%c", &count, &tail) == 1) return count == n && *p == '\0' ? n : -1;
    char f[NAME_CAP + 1], w[NAME_CAP + 1], b[NAME_CAP + 1], size_text[12], crc_text[10];
    if (n >= STAGED_MAX || std::sscanf(line, "F %13s %13s %13s %11s %9s%c", f, w, b, size_text, crc_text, &tail) != 5)
      return -1;
    char* end = nullptr;
    const unsigned long size = std::strtoul(size_text, &end, 10);
    if (*end != '\0') return -1;
    const unsigned long crc = std::strtoul(crc_text, &end, 16);
    if (*end != '\0' || std::strlen(crc_text) != 8) return -1;
    Listed& l = listed[n];
    const bool no_former = std::strcmp(b, "-") == 0;
    if (!plain_name(f) || !plain_name(w) || (!no_former && !plain_name(b))) return -1;
    if (!join_dir(path, f, l.final_path) || !join_dir(path, w, l.work_path)) return -1;
    if (no_former) l.backup_path[0] = '\0';
    else if (!join_dir(path, b, l.backup_path)) return -1;
    l.size = static_cast<uint32_t>(size);
    l.crc = static_cast<uint32_t>(crc);
    ++n;
  }
}

// Without a marker nothing was decided: work files and backups are left
// over. A backup whose final name stands empty is the only copy there is.
void clear_leftovers(const char* const* final_paths, int n) {
  for (int i = 0; i < n; ++i) {
    char work[STAGED_PATH], backup[STAGED_PATH];
    // Whatever stands at the work name goes (a link too); the stage made
    // there later need not remove it again.
    if (staged_work_name(final_paths[i], work, sizeof work)) {
      dos_remove(work);
      note_cleared(work);
    }
    if (!staged_backup_name(final_paths[i], backup, sizeof backup) || !exists(backup)) continue;
    if (exists(final_paths[i])) dos_remove(backup);
    else dos_rename(backup, final_paths[i]);
  }
}

bool roll_forward(const char* marker_path, int n) {
  // The marker stands from before the flush of the files it lists: a run
  // ended during that flush may have left them short of the disk. They are
  // flushed before the marker can go.
  const char* paths[STAGED_MAX];
  for (int i = 0; i < n; ++i) paths[i] = exists(listed[i].work_path) ? listed[i].work_path : listed[i].final_path;
  const int failed = dos_flush_files(paths, n);
  if (failed < n) {
    set_problem(paths[failed], "can't be read back or flushed");
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const Listed& l = listed[i];
    if (exists(l.work_path) && !rename_over(l.work_path, l.final_path)) return false;
  }
  if (!sync_dir_of(marker_path)) {
    set_problem(marker_path, "the directory can't be flushed");
    return false;
  }
  dos_remove(marker_path);
  for (int i = 0; i < n; ++i)
    if (listed[i].backup_path[0] != '\0' && exists(listed[i].backup_path)) dos_remove(listed[i].backup_path);
  sync_dir_of(marker_path);
  return true;
}

bool roll_back(const char* marker_path, int n) {
  for (int i = 0; i < n; ++i) {
    const Listed& l = listed[i];
    if (l.backup_path[0] == '\0') {
      if (holds(l.final_path, l.size, l.crc) && !dos_remove(l.final_path)) {
        set_problem(l.final_path, dos_error_text());
        return false;
      }
      continue;
    }
    if (exists(l.backup_path)) {
      if (!rename_over(l.backup_path, l.final_path)) return false;
    } else if (holds(l.final_path, l.size, l.crc)) {
      // The new file stands where the former one should, and the former one
      // is nowhere: neither way can be gone.
      set_problem(l.backup_path, "the former file is missing");
      return false;
    }
  }
  for (int i = 0; i < n; ++i)
    if (exists(listed[i].work_path)) dos_remove(listed[i].work_path);
  sync_dir_of(marker_path);
  dos_remove(marker_path);
  sync_dir_of(marker_path);
  return true;
}

bool replaceable_now(const char* final_path) {
  if (!dos_replaceable(final_path)) return false;
  // A file that is there must be one we could write over, as DOS would
  // require of a file made anew (a read-only, immutable or locked file is not).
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

}  // namespace

bool staged_work_name(const char* final_path, char* work, size_t cap) {
  return marked_name(final_path, '~', work, cap);
}

bool staged_backup_name(const char* final_path, char* backup, size_t cap) {
  return marked_name(final_path, '-', backup, cap);
}

bool staged_replaceable(const char* final_path) {
  for (int i = 0; i < n_replaceable; ++i)
    if (std::strcmp(replaceable[i], final_path) == 0) return true;
  if (!replaceable_now(final_path)) return false;
  if (n_replaceable < STAGED_MAX && copy_text(final_path, replaceable[n_replaceable], STAGED_PATH)) ++n_replaceable;
  return true;
}

int staged_create(const char* final_path) {
  if (!staged_replaceable(final_path)) return -1;
  const int stage = new_stage(final_path);
  if (stage < 0) return -1;
  Stage& s = stages[stage];
  s.handle = dos_create_new(s.work_path);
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
  forget_replaceable();
  n_cleared = 0;
}

void staged_drop_former() {
  for (const Stage& s : stages)
    if (s.used) dos_drop_cached(s.final_path);
}

void staged_expect_commit(int n) { dos_prepare_flush(n + 1); }  // and the marker

void staged_start_writing() {
  for (const Stage& s : stages)
    if (s.used) dos_start_writing(s.work_path);
}

void staged_note_read(const char* work_path, uint32_t offset, const void* bytes, uint32_t n) {
  for (Stage& s : stages) {
    if (!s.used || std::strcmp(s.work_path, work_path) != 0) continue;
    if (offset <= s.noted && offset + n > s.noted) {
      const uint32_t skip = s.noted - offset;
      s.noted_crc = crc32_update(s.noted_crc, static_cast<const uint8_t*>(bytes) + skip, n - skip);
      s.noted = offset + n;
    }
    return;
  }
}

void staged_note_written(int stage, uint32_t offset, const void* bytes, uint32_t n) {
  if (!valid(stage)) return;
  Stage& s = stages[stage];
  if (offset == s.noted) {
    s.noted_crc = crc32_update(s.noted_crc, bytes, n);
    s.noted += n;
  } else {
    s.noted = s.noted_crc = 0;
  }
}

bool staged_decided() { return decided; }

const char* staged_problem() { return problem; }

bool staged_commit_all(const char* marker_path) {
  problem[0] = '\0';
  decided = false;
  if (!prepare_work_files()) {
    dos_quiet_background();
    staged_discard_all();
    return false;
  }
  // From the marker on, a signal waits for the move to end; one that ends
  // the program anyway (SIGQUIT, a kill) leaves the move to the next run.
  con_hold_signals(true);
  rescue_set_phase(RescuePhase::hold);
  // Every new content and name on the disk before the move is decided: the
  // work files, the marker and all their names with one flush of the
  // directory, in one batch. A power cut before the batch ends leaves any
  // of its flushes done: no complete marker (the next run removes the work
  // files), or one whose files are all whole (it finishes the move), or one
  // with a work file's bytes or name short of it (its size and CRC-32 no
  // longer those listed: the next run undoes the move, which has renamed
  // nothing yet).
  const int16_t marker = make_marker(marker_path);
  const bool sealed = marker >= 0 && flush_and_close(marker, marker_path);
  // Nothing works behind the program while the files move. (The flushes
  // above wait alongside the helper's last ones, not after them.)
  dos_quiet_background();
  if (!sealed) {
    if (marker >= 0) {
      dos_remove(marker_path);
      sync_dir_of(marker_path);
    }
    rescue_set_phase(RescuePhase::discard);
    staged_discard_all();
    return false;
  }
  decided = true;
  // The two passes of renames need no flush of the directory between them:
  // with the marker and every work file whole on the disk, whichever of the
  // renames a power cut keeps, each new file is whole under its work name or
  // its final name, and the next run finishes the move. Only undoing it
  // needs the backups' names on the disk first (undo_move).
  bool all = true;
  for (Stage& s : stages) {
    if (!s.used || !s.has_former) continue;
    if (!rename_over(s.final_path, s.backup_path)) {
      all = false;
      break;
    }
    s.backed_up = true;
  }
  for (Stage& s : stages) {
    if (!all) break;
    if (!s.used) continue;
    if (!rename_over(s.work_path, s.final_path)) {
      all = false;
      break;
    }
    s.moved = true;
  }
  if (all && !sync_dir_of(marker_path)) {
    // The names moved, but whether the disk has them is not known: the
    // marker and the backups stay for the next run to finish by.
    set_problem(marker_path, "the directory can't be flushed");
  } else if (all) {
    // Every file is in place on the disk: what is left is clean-up, whose
    // names need no flush of their own. A marker and backups that outlive a
    // power cut list files that all hold what they should, and the next run
    // finishes by them, the way it finishes any decided move.
    // In any order, and all at once: a marker that outlives its backups
    // lists files all in place, and backups that outlive the marker are
    // leftovers beside them.
    const char* gone[STAGED_MAX + 1];
    int n_gone = 0;
    gone[n_gone++] = marker_path;
    for (const Stage& s : stages)
      if (s.used && s.backed_up) gone[n_gone++] = s.backup_path;
    dos_remove_all(gone, n_gone);
    decided = false;
  } else if (undo_move(marker_path)) {
    decided = false;
  }
  // What is left now is the next run's to finish or undo, not to discard.
  for (int i = 0; i < STAGED_MAX; ++i) {
    stages[i].used = false;
    rescue_drop(i);
  }
  forget_replaceable();
  rescue_set_phase(RescuePhase::discard);
  return all && !decided;
}

bool staged_recover(const char* marker_path, const char* const* final_paths, int n) {
  problem[0] = '\0';
  forget_replaceable();
  n_cleared = 0;
  const int listed_n = read_marker(marker_path);
  if (listed_n < 0) {
    clear_leftovers(final_paths, n);
    dos_remove(marker_path);
    note_cleared(marker_path);
    return true;
  }
  bool forward = true;
  for (int i = 0; i < listed_n && forward; ++i) {
    const Listed& l = listed[i];
    forward = holds(l.work_path, l.size, l.crc) || (!exists(l.work_path) && holds(l.final_path, l.size, l.crc));
  }
  if (forward) return roll_forward(marker_path, listed_n);
  return roll_back(marker_path, listed_n);
}
