// Files by handle, the part that is the same on every host: the drive
// mapping (the path rules themselves are dos_path.cpp's), whole transfers, and
// the calls into the fault hook; the handles themselves are dos_handles.cpp's. The host's own calls are behind platform/host/host_file.h.
// See dos_file.h for the path rules.
#include "platform/dos/dos_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_path.h"
#include "platform/testing/fault_hooks.h"
#include "platform/host/host_file.h"
#include "platform/host/host_helper.h"

namespace {

char g_path_a[HOST_PATH_MAX];
char g_path_b[HOST_PATH_MAX];

// Why the last open, create, rename or remove failed: a text of this layer's
// own, or null for the host's.
const char* g_error_own = "";
bool g_error_host = false;

void fail_own(const char* why) {
  g_error_own = why;
  g_error_host = false;
}
void fail_host() { g_error_host = true; }

// A DOS path that cannot become a host path: the drive, or the length.
bool map_path(const char* dos_path, char* out, size_t cap) {
  if (dos_host_path(dos_path, out, cap)) return true;
  const unsigned char first = static_cast<unsigned char>(dos_path[0]);
  const bool drive = first != '\0' && dos_path[1] == ':' && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z');
  fail_own(drive && !dos_drive_mapped(static_cast<char>(first)) ? "drive not mapped" : "path too long");
  return false;
}

HostFile g_lock = HOST_NO_FILE;
char g_lock_path[HOST_PATH_MAX];

// Respells the last component of out (starting at `dir_len`) as an entry of
// the directory out[0..dir_len) whose name differs only in letter case, when
// the exact name does not exist. The listing of the locked directory answers
// without the host (dos_names.h).
void spell_in_dir(char* out, size_t dir_len, size_t len) {
  if (names_spell(out, dir_len, len)) return;
  char name[HOST_PATH_MAX];
  const size_t name_len = len - dir_len;
  memcpy(name, out + dir_len, name_len + 1);
  out[dir_len] = '\0';
  host_find_case(out, name, name_len);  // not found: the name stays as typed
  memcpy(out + dir_len, name, name_len + 1);
}

void match_case(char* out, size_t dir_len, size_t len) {
  if (names_spell(out, dir_len, len)) return;
  if (host_exists(out)) return;
  spell_in_dir(out, dir_len, len);
}

// Maps a DOS path whose last component the caller tries as typed first
// (see dos_map_path); *last says where it starts.
bool map_path_as_typed(const char* dos_path, char* out, size_t cap, size_t* last);

// After the host found nothing under out's last component as typed: respells
// it as the directory has it. Returns true when the spelling changed, so that
// the host is worth asking again.
bool respelled(char* out, size_t last) {
  if (last == DOS_NO_LAST) return false;
  const size_t len = last + strlen(out + last);
  char before[HOST_PATH_MAX];
  memcpy(before, out + last, len - last + 1);
  spell_in_dir(out, last, len);
  return memcmp(before, out + last, len - last) != 0;
}

// Whether a failure of the host on out as typed may be cured by respelling
// it, and out was so respelled.
bool retry_respelled(char* out, size_t last) { return host_error_missing() && respelled(out, last); }

// The host directory of host path `path`: the text up to and including its
// last separator ("" for none).
size_t dir_part(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// The fault hook and the power-cut model know a file by a number of the host's.
int hook_id(HostFile f) { return static_cast<int>(f); }

int16_t new_handle(HostFile file, bool writable, const char* host_path, const HostFacts& facts) {
  const int16_t handle = handle_take(file, writable, facts);
  if (handle < 0) {
    host_close(file);
    return -1;
  }
  fault_opened(handle, hook_id(file), host_path);
  return handle;
}

// An existing file is opened under its name as typed; only when nothing
// stands there is the directory asked for another spelling.
int16_t open_as(const char* path, HostOpen how) {
  handle_step();
  size_t last = DOS_NO_LAST;
  if (!map_path_as_typed(path, g_path_a, sizeof g_path_a, &last)) return -1;
  bool writable = false;
  HostFacts facts{-1, -1};
  HostFile f = host_open(g_path_a, how, &writable, &facts);
  if (f == HOST_NO_FILE && retry_respelled(g_path_a, last)) f = host_open(g_path_a, how, &writable, &facts);
  if (f == HOST_NO_FILE) {
    fail_host();
    return -1;
  }
  if (writable) fault_trace("openwrite", g_path_a, nullptr);
  return new_handle(f, writable, g_path_a, facts);
}

// The spans of a transfer as far as `want` bytes of them, and past the
// `done` bytes already moved: a copy the host calls take, of *count spans.
int cut_spans(const DosSpan* spans, int count, size_t done, size_t want, DosSpan* out) {
  int m = 0;
  size_t at = 0;
  for (int i = 0; i < count && at < want; ++i) {
    const size_t from = done > at ? (done - at < spans[i].n ? done - at : spans[i].n) : 0;
    size_t n = spans[i].n - from;
    if (n > want - at - from) n = want - at - from;
    if (n > 0) out[m++] = DosSpan{static_cast<char*>(spans[i].at) + from, static_cast<uint16_t>(n)};
    at += spans[i].n;
  }
  return m;
}

size_t span_bytes(const DosSpan* spans, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += spans[i].n;
  return n;
}

// One host transfer of the rest of a transfer, through `one` (host_read or
// host_write) for a single buffer, as a transfer of one buffer always went,
// else through `vec`, its vectored form.
template <typename One, typename Vec>
int64_t host_rest(One one, Vec vec, HostFile f, const DosSpan* spans, int count, size_t done, size_t want,
                  int64_t at_offset) {
  const int64_t at = at_offset < 0 ? -1 : at_offset + static_cast<int64_t>(done);
  if (count == 1) return one(f, static_cast<char*>(spans[0].at) + done, want - done, at);
  if (done == 0 && want == span_bytes(spans, count)) return vec(f, spans, count, at);
  DosSpan rest[DOS_SPANS_MOST];
  const int m = cut_spans(spans, count, done, want, rest);
  return m == 1 ? one(f, rest[0].at, rest[0].n, at) : vec(f, rest, m, at);
}

int64_t host_read_rest(HostFile f, const DosSpan* spans, int count, size_t done, size_t want, int64_t at_offset) {
  return host_rest(host_read, host_read_vec, f, spans, count, done, want, at_offset);
}

int64_t host_write_rest(HostFile f, const DosSpan* spans, int count, size_t done, size_t want, int64_t at_offset) {
  return host_rest(host_write, host_write_vec, f, spans, count, done, want, at_offset);
}

// One read of up to the spans' bytes; at_offset < 0 reads at the file
// position (one span only).
int32_t do_read_spans(int16_t handle, const DosSpan* spans, int count, int64_t at_offset) {
  handle_step();
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE || count < 1 || count > DOS_SPANS_MOST) return -1;
  DosFault fault = fault_next(DosFaultOp::read);
  if (fault == DosFault::io_error || fault == DosFault::disk_full) return -1;
  size_t want = span_bytes(spans, count);
  if (want > UINT16_MAX) return -1;
  if (fault == DosFault::short_transfer && want > 0) want = want / 2;
  size_t done = 0;
  while (done < want) {
    const int64_t r = host_read_rest(f, spans, count, done, want, at_offset);
    if (r < 0) {
      fault_read_moved(static_cast<uint32_t>(done));
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  fault_read_moved(static_cast<uint32_t>(done));
  return static_cast<int32_t>(done);
}

int32_t do_read(int16_t handle, void* buf, uint16_t n, int64_t at_offset) {
  const DosSpan whole{buf, n};
  return do_read_spans(handle, &whole, 1, at_offset);
}

// One write; *full tells whether a shortfall was the disk (or quota) being full.
int32_t do_write_once(int16_t handle, const DosSpan* spans, int count, int64_t at_offset, bool* full) {
  handle_step();
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE || count < 1 || count > DOS_SPANS_MOST) return -1;
  size_t want = span_bytes(spans, count);
  if (want > UINT16_MAX) return -1;
  DosFault fault = fault_next(DosFaultOp::write);
  handle_slot(handle)->written = true;
  fault_touched(handle, "write");
  if (crash_model_on()) crash_before_write(hook_id(f), fault_handle_path(handle));
  if (fault == DosFault::io_error || fault == DosFault::disk_full) {
    *full = fault == DosFault::disk_full;
    return -1;
  }
  if (fault == DosFault::short_transfer && want > 0) want = want / 2;
  size_t done = 0;
  while (done < want) {
    const int64_t w = host_write_rest(f, spans, count, done, want, at_offset);
    if (w < 0) {
      *full = host_last_full();
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  return static_cast<int32_t>(done);
}

int32_t do_write_spans(int16_t handle, const DosSpan* spans, int count, int64_t at_offset) {
  bool full = false;
  const int32_t done = do_write_once(handle, spans, count, at_offset, &full);
  if (done != static_cast<int32_t>(span_bytes(spans, count))) handle_note_failed_write(handle, full);
  return done;
}

int32_t do_write(int16_t handle, const void* buf, uint16_t n, int64_t at_offset) {
  const DosSpan whole{const_cast<void*>(buf), n};
  return do_write_spans(handle, &whole, 1, at_offset);
}

// The root of drive `letter`: the host directory that KV_DRIVE_X names, else
// the host's own drive of that letter.
const char* drive_root(char letter, char* buf, size_t cap) {
  char var[] = "KV_DRIVE_?";
  var[9] = letter;
  const char* root = getenv(var);
  if (root != nullptr && root[0] != '\0') return root;
  return host_native_drive(letter, buf, cap) ? buf : nullptr;
}

constexpr DosPathHost THIS_HOST{drive_root, match_case};

}  // namespace

bool dos_host_path(const char* dos_path, char* out, size_t cap) { return dos_map_path(dos_path, THIS_HOST, out, cap); }

namespace {

bool map_path_as_typed(const char* dos_path, char* out, size_t cap, size_t* last) {
  if (dos_map_path(dos_path, THIS_HOST, out, cap, last)) return true;
  return map_path(dos_path, out, cap);  // says why
}

int16_t create_as(const char* path, HostOpen how) {
  handle_step();
  if (!map_path(path, g_path_a, sizeof g_path_a)) return -1;
  crash_before_create(g_path_a);
  bool writable = false;
  HostFacts facts{-1, -1};
  const HostFile f = host_open(g_path_a, how, &writable, &facts);
  if (f == HOST_NO_FILE) {
    fail_host();
    return -1;
  }
  names_made(g_path_a);
  crash_created(hook_id(f), g_path_a);
  crash_name_op('c', g_path_a, nullptr);
  fault_trace("create", g_path_a, nullptr);
  return new_handle(f, true, g_path_a, facts);
}

}  // namespace

int16_t dos_create(const char* path) { return create_as(path, HostOpen::create); }

int16_t dos_create_new(const char* path) { return create_as(path, HostOpen::create_new); }

bool dos_calls_counted() { return fault_counting(); }

const char* dos_error_text() { return g_error_host ? host_error_text() : g_error_own; }

bool dos_error_no_handles() { return g_error_host && host_error_no_handles(); }

DosLock dos_lock(const char* path) {
  if (g_lock != HOST_NO_FILE) {
    fail_own("already locked");
    return DosLock::failed;
  }
  if (!map_path(path, g_lock_path, sizeof g_lock_path)) return DosLock::failed;
  bool busy = false;
  g_lock = host_lock(g_lock_path, &busy);
  if (g_lock != HOST_NO_FILE) {
    names_hold(g_lock_path, dir_part(g_lock_path));
    return DosLock::locked;
  }
  fail_host();
  return busy ? DosLock::busy : DosLock::failed;
}

void dos_unlock() {
  if (g_lock == HOST_NO_FILE) return;
  names_drop();
  host_unlock(g_lock, g_lock_path);
  g_lock = HOST_NO_FILE;
}

void dos_guard_std_streams() { host_guard_std_streams(); }

bool dos_replaceable(const char* path) {
  size_t last = DOS_NO_LAST;
  if (!map_path_as_typed(path, g_path_a, sizeof g_path_a, &last)) return false;
  bool missing = false;
  const char* why = host_replace_refusal(g_path_a, &missing);
  if (why == nullptr && missing && respelled(g_path_a, last)) why = host_replace_refusal(g_path_a, &missing);
  if (why == nullptr) return true;
  fail_own(why);
  return false;
}

void dos_copy_owner_mode(const char* from, int16_t handle) {
  const HostFile f = handle_file(handle);
  size_t last = DOS_NO_LAST;
  if (f == HOST_NO_FILE || !map_path_as_typed(from, g_path_a, sizeof g_path_a, &last)) return;
  if (!host_copy_mode(g_path_a, f, true) && retry_respelled(g_path_a, last)) host_copy_mode(g_path_a, f, true);
}

void dos_ignore_size_signal() { host_ignore_size_signal(); }

int16_t dos_open(const char* path, DosAccess access) {
  return open_as(path, access == DosAccess::read    ? HostOpen::read
                       : access == DosAccess::write ? HostOpen::write
                                                    : HostOpen::read_write);
}

int16_t dos_open_update(const char* path) { return open_as(path, HostOpen::update); }

int16_t dos_close(int16_t handle) {
  handle_step();
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE) return -1;
  // What it was given to send on and has not yet: the helper flushes it
  // while the program goes on past the close.
  if (handle_slot(handle)->started > 0) host_flush_behind(f);
  handle_release(handle);
  fault_closed(handle);
  if (host_close(f)) return 0;
  if (host_last_full()) handle_note_full_close();
  return -1;
}

int32_t dos_read(int16_t handle, void* buf, uint16_t n) { return do_read(handle, buf, n, -1); }

int32_t dos_write(int16_t handle, const void* buf, uint16_t n) { return do_write(handle, buf, n, -1); }

int32_t dos_read_at(int16_t handle, void* buf, uint16_t n, uint32_t offset) {
  return do_read(handle, buf, n, static_cast<int64_t>(offset));
}

int32_t dos_write_at(int16_t handle, const void* buf, uint16_t n, uint32_t offset) {
  return do_write(handle, buf, n, static_cast<int64_t>(offset));
}

int32_t dos_read_vec_at(int16_t handle, const DosSpan* spans, int count, uint32_t offset) {
  return do_read_spans(handle, spans, count, static_cast<int64_t>(offset));
}

int32_t dos_write_vec_at(int16_t handle, const DosSpan* spans, int count, uint32_t offset) {
  return do_write_spans(handle, spans, count, static_cast<int64_t>(offset));
}

int32_t dos_seek(int16_t handle, int32_t offset, DosSeek from) {
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE) return -1;
  const int64_t pos = host_seek(f, offset, from);
  if (pos < 0 || pos > INT32_MAX) return -1;
  return static_cast<int32_t>(pos);
}

namespace {

// The size and stamp of the handle's file as of now. A look that nothing
// moving bytes or names has followed (its open's own, or the last question's)
// still tells them: the file may have changed since only by another process,
// and no call here could yet have seen that change, so the answer is one the
// host could have given at this moment. Else the host is asked.
bool facts_now(int16_t handle, HostFacts* facts) {
  DosHandle* h = handle_slot(handle);
  if (h == nullptr) return false;
  if (handle_fresh_facts(*h, facts)) return true;
  const bool known = host_facts(h->file, facts);
  handle_keep_facts(*h, *facts);
  return known;
}

}  // namespace

int32_t dos_file_size(int16_t handle) {
  HostFacts facts{-1, -1};
  if (!facts_now(handle, &facts) || facts.size < 0 || facts.size > INT32_MAX) return -1;
  return static_cast<int32_t>(facts.size);
}

int64_t dos_file_stamp(int16_t handle) {
  HostFacts facts{-1, -1};
  return facts_now(handle, &facts) ? facts.stamp : -1;
}

namespace {

// The power-cut model follows a name only as the host spells it: with the
// model on, a name is spelt before it changes (the model's runs are tests,
// whose calls do not count).
void spell_for_model(char* out, size_t last) {
  if (last != DOS_NO_LAST) match_case(out, last, last + strlen(out + last));
}

}  // namespace

bool dos_remove(const char* path) {
  handle_step();
  size_t last = DOS_NO_LAST;
  if (!map_path_as_typed(path, g_path_a, sizeof g_path_a, &last)) return false;
  int64_t dev = 0, ino = 0;
  bool was = false;
  if (crash_model_on()) {
    spell_for_model(g_path_a, last);
    was = host_file_id(g_path_a, &dev, &ino);
  }
  crash_before_name_change(g_path_a);
  bool ok = host_remove(g_path_a);
  if (!ok && !crash_model_on() && retry_respelled(g_path_a, last)) ok = host_remove(g_path_a);
  if (!ok) {
    fail_host();
    return false;
  }
  names_gone(g_path_a);
  if (was) crash_name_gone(dev, ino);
  crash_name_op('d', g_path_a, nullptr);
  fault_trace("remove", g_path_a, nullptr);
  return true;
}

bool dos_remove_all(const char* const* paths, int n) {
  bool all = true;
  // The power-cut model follows the removals one at a time, in order (a cut
  // keeps any choice of them anyway).
  if (crash_model_on()) {
    for (int i = 0; i < n; ++i)
      if (!dos_remove(paths[i])) all = false;
    return all;
  }
  static char host_paths[HOST_SYNC_MOST][HOST_PATH_MAX];
  for (int from = 0; from < n; from += HOST_SYNC_MOST) {
    const int m = n - from < HOST_SYNC_MOST ? n - from : HOST_SYNC_MOST;
    const char* mapped[HOST_SYNC_MOST];
    bool ok[HOST_SYNC_MOST];
    for (int i = 0; i < m; ++i) {
      handle_step();
      size_t last = DOS_NO_LAST;
      mapped[i] = map_path_as_typed(paths[from + i], host_paths[i], sizeof host_paths[i], &last) ? host_paths[i]
                                                                                                 : nullptr;
    }
    host_remove_all(mapped, m, ok);
    for (int i = 0; i < m; ++i) {
      if (ok[i]) {
        names_gone(host_paths[i]);
        fault_trace("remove", host_paths[i], nullptr);
      } else if (!dos_remove(paths[from + i])) {  // another spelling, or the reason asked again
        all = false;
      }
    }
  }
  return all;
}

DosEntry dos_entry_kind(const char* path) {
  // A path that maps to no host path names nothing that could stand there.
  size_t last = DOS_NO_LAST;
  if (!map_path_as_typed(path, g_path_a, sizeof g_path_a, &last)) return DosEntry::none;
  const DosEntry kind = host_entry_kind(g_path_a);
  if (kind != DosEntry::none || !respelled(g_path_a, last)) return kind;
  return host_entry_kind(g_path_a);
}

bool dos_copy_mode(const char* from_path, int16_t handle) {
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE) {
    fail_own("the file is not open");
    return false;
  }
  size_t last = DOS_NO_LAST;
  if (!map_path_as_typed(from_path, g_path_a, sizeof g_path_a, &last)) return false;
  if (host_copy_mode(g_path_a, f, false)) return true;
  if (retry_respelled(g_path_a, last) && host_copy_mode(g_path_a, f, false)) return true;
  fail_host();
  return false;
}

bool dos_rename(const char* from, const char* to) {
  if (fault_next(DosFaultOp::rename) != DosFault::none) {
    fail_own("input/output error (injected)");
    return false;
  }
  handle_step();
  size_t last = DOS_NO_LAST;
  if (!map_path_as_typed(from, g_path_a, sizeof g_path_a, &last)) return false;
  if (!map_path(to, g_path_b, sizeof g_path_b)) return false;
  int64_t dev = 0, ino = 0;
  bool replaces = false;
  if (crash_model_on()) {
    spell_for_model(g_path_a, last);
    replaces = host_file_id(g_path_b, &dev, &ino);
  }
  crash_before_name_change(g_path_a);
  crash_before_name_change(g_path_b);
  bool ok = host_rename(g_path_a, g_path_b);
  if (!ok && !crash_model_on() && retry_respelled(g_path_a, last)) ok = host_rename(g_path_a, g_path_b);
  if (!ok) {
    fail_host();
    return false;
  }
  names_gone(g_path_a);
  names_made(g_path_b);
  if (replaces) crash_name_gone(dev, ino);
  crash_name_op('r', g_path_a, g_path_b);
  fault_trace("rename", g_path_a, g_path_b);
  return true;
}

int32_t dos_free_space(int16_t drive, const char* dir, uint64_t* fs_id) {
  if (fs_id != nullptr) *fs_id = 0;
  const char* where = nullptr;
  if (drive >= 1 && drive <= 26) {
    const char root[3] = {static_cast<char>('A' + drive - 1), ':', '\0'};
    if (!dos_host_path(root, g_path_a, sizeof g_path_a)) return -1;
    where = g_path_a;
  } else if (drive == 0) {
    if (dir == nullptr || dir[0] == '\0') {
      where = ".";
    } else {
      if (!dos_host_path(dir, g_path_a, sizeof g_path_a)) return -1;
      where = g_path_a;
    }
  } else {
    return -1;
  }
  const int64_t bytes = host_free_bytes(where);
  if (bytes < 0) return -1;
  int64_t dev = 0, ino = 0;
  if (fs_id != nullptr && host_file_id(where, &dev, &ino)) *fs_id = static_cast<uint64_t>(dev);
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

void dos_disk_reset() {
  handle_step();
  for (int16_t i = 0; i < DOS_MAX_HANDLES; ++i) {
    DosHandle* h = handle_slot(i);
    if (h == nullptr || !h->written) continue;
    if (fault_next(DosFaultOp::sync) != DosFault::none) continue;
    if (!host_sync(h->file)) continue;
    h->written = false;
    crash_synced(hook_id(h->file));
    fault_trace("sync", fault_handle_path(i), nullptr);
  }
}

bool dos_flush_file(const char* path) {
  handle_step();
  if (fault_next(DosFaultOp::sync) != DosFault::none) return false;
  size_t last = DOS_NO_LAST;
  if (!dos_map_path(path, THIS_HOST, g_path_a, sizeof g_path_a, &last)) return false;
  bool writable = false;
  HostFile f = host_open(g_path_a, HostOpen::flush, &writable);
  if (f == HOST_NO_FILE && retry_respelled(g_path_a, last)) f = host_open(g_path_a, HostOpen::flush, &writable);
  if (f == HOST_NO_FILE) return false;
  const bool ok = host_sync(f);
  if (ok) crash_synced(hook_id(f));
  host_close(f);
  if (ok) fault_trace("sync", g_path_a, nullptr);
  return ok;
}

int dos_flush_files(const char* const* paths, int n) {
  // Each path is mapped once, for the open and for the trace; they lie end to
  // end, so that a batch touches a page of them rather than one per path.
  static char mapped[HOST_SYNC_MOST * HOST_PATH_MAX];
  const char* host_paths[HOST_SYNC_MOST];
  int first_failed = n;
  for (int from = 0; from < n; from += HOST_SYNC_MOST) {
    const int m = n - from < HOST_SYNC_MOST ? n - from : HOST_SYNC_MOST;
    HostFile files[HOST_SYNC_MOST];
    bool ok[HOST_SYNC_MOST];
    size_t top = 0;
    for (int i = 0; i < m; ++i) {
      files[i] = HOST_NO_FILE;
      host_paths[i] = "";
      if (fault_next(DosFaultOp::sync) != DosFault::none) continue;
      char* at = mapped + top;
      if (!dos_host_path(paths[from + i], at, HOST_PATH_MAX)) continue;
      host_paths[i] = at;
      top += strlen(at) + 1;
      bool writable = false;
      files[i] = host_open(at, HostOpen::flush, &writable);
    }
    host_sync_all(files, m, nullptr, ok);
    for (int i = 0; i < m; ++i) {
      if (files[i] == HOST_NO_FILE) ok[i] = false;
      if (ok[i]) crash_synced(hook_id(files[i]));
      if (files[i] != HOST_NO_FILE) host_close(files[i]);
      if (ok[i]) fault_trace("sync", host_paths[i], nullptr);
      if (!ok[i] && first_failed == n) first_failed = from + i;
    }
  }
  return first_failed;
}

int dos_flush_handles(const int16_t* handles, int n, const char* dir, bool* dir_flushed) {
  int first_failed = n;
  if (dir_flushed != nullptr) *dir_flushed = false;
  const bool dir_asked = dir != nullptr;
  if (n == 0 && !dir_asked) return 0;
  // The directory goes with the last batch of handles; with no handle, alone.
  static char dir_path[HOST_PATH_MAX];
  const char* host_dir = dir_asked && dos_host_path(dir, dir_path, sizeof dir_path) ? dir_path : nullptr;
  int from = 0;
  do {
    const int m = n - from < HOST_SYNC_MOST ? n - from : HOST_SYNC_MOST;
    const bool with_dir = dir_asked && from + m == n;
    HostFile files[HOST_SYNC_MOST];
    bool ok[HOST_SYNC_MOST + 1];
    for (int i = 0; i < m; ++i) files[i] = handle_file(handles[from + i]);
    // The power-cut model hears of the batch before any fault is counted:
    // a cut amid it leaves any of its flushes done.
    int fds[HOST_SYNC_MOST];
    for (int i = 0; i < m; ++i) fds[i] = files[i] == HOST_NO_FILE ? -1 : hook_id(files[i]);
    crash_batch_begin(fds, m, with_dir ? host_dir : nullptr);
    for (int i = 0; i < m; ++i)
      if (fault_next(DosFaultOp::sync) != DosFault::none) files[i] = HOST_NO_FILE;
    const char* batch_dir = with_dir && fault_next(DosFaultOp::sync) == DosFault::none ? host_dir : nullptr;
    host_sync_all(files, m, batch_dir, ok);
    crash_batch_end();
    for (int i = 0; i < m; ++i) {
      const int16_t handle = handles[from + i];
      if (files[i] == HOST_NO_FILE) ok[i] = false;
      if (ok[i]) {
        handle_slot(handle)->written = false;
        crash_synced(hook_id(files[i]));
        fault_trace("sync", fault_handle_path(handle), nullptr);
      }
      if (!ok[i] && first_failed == n) first_failed = from + i;
    }
    if (batch_dir != nullptr && ok[m]) {
      crash_dir_synced(batch_dir);
      fault_trace("syncdir", batch_dir, nullptr);
      if (dir_flushed != nullptr) *dir_flushed = true;
    }
    from += m;
  } while (from < n);
  return first_failed;
}

bool dos_sync_dir(const char* dir) {
  if (fault_next(DosFaultOp::sync) != DosFault::none) return false;
  if (!dos_host_path(dir, g_path_a, sizeof g_path_a)) return false;
  if (!host_sync_dir(g_path_a)) return false;
  crash_dir_synced(g_path_a);
  fault_trace("syncdir", g_path_a, nullptr);
  return true;
}

bool dos_drive_mapped(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  char var[] = "KV_DRIVE_?";
  var[9] = letter;
  const char* root = getenv(var);
  if (root != nullptr && root[0] != '\0') return true;
  char native[16];
  if (!host_native_drive(letter, native, sizeof native - 1)) return false;
  strcat(native, "/");
  return host_exists(native);
}

void dos_start_flush(int16_t handle, uint32_t offset, uint32_t n) {
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE) return;
  // The helper writes and flushes the file's bytes behind the caller, once
  // enough of them wait: the disk's own flush, which the first flush at the
  // end waits for, costs by the bytes written since the last one, and the
  // writing itself then costs the caller nothing. Without the helper, the
  // writing starts here.
  fault_touched(handle, "startflush");
  DosHandle& h = *handle_slot(handle);
  h.started += n;
  if (h.started < DOS_FLUSH_BEHIND) return;
  h.started = 0;
  if (!host_flush_behind(f)) host_start_flush(f, offset, n);
}

void dos_read_ahead(int16_t handle) {
  const HostFile f = handle_file(handle);
  if (f != HOST_NO_FILE) host_read_ahead(f);
}

void dos_drop_cached(const char* path) {
  if (dos_host_path(path, g_path_a, sizeof g_path_a)) host_drop_cached(g_path_a);
}

void dos_start_writing(const char* path) {
  if (dos_host_path(path, g_path_a, sizeof g_path_a)) host_start_writing(g_path_a);
}

void dos_prepare_flush(int n) { host_prepare_batch(n + 1); }

void dos_end_background() { host_helper_end(); }

void dos_quiet_background() { host_helper_wait_idle(); }

int dos_reserve(int16_t handle, uint32_t offset, uint32_t n, bool last_try) {
  handle_step();
  const HostFile f = handle_file(handle);
  const DosFault fault = f == HOST_NO_FILE ? DosFault::io_error : fault_next(DosFaultOp::write);
  if (f == HOST_NO_FILE || !handle_slot(handle)->writable || fault != DosFault::none) {
    handle_note_failed_write(handle, fault == DosFault::disk_full);
    return -1;
  }
  if (n == 0) return 1;
  fault_touched(handle, "reserve");
  const HostReserve r = host_reserve(f, offset, n);
  // A file system that cannot reserve leaves the full disk to show at the write.
  if (r == HostReserve::reserved || r == HostReserve::unsupported) return 1;
  const bool full = r == HostReserve::full;
  if (!full || last_try) handle_note_failed_write(handle, full);
  return full ? 0 : -1;
}

int64_t dos_allocated_bytes(int16_t handle) {
  const HostFile f = handle_file(handle);
  return f == HOST_NO_FILE ? -1 : host_allocated(f);
}

void dos_release_reserve(int16_t handle, uint32_t offset, uint32_t n) {
  handle_step();
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE || n == 0) return;
  fault_touched(handle, "release");
  host_release_reserve(f, offset, n);
}

void dos_release_reserve_later(int16_t handle, uint32_t offset, uint32_t n) {
  handle_step();
  const HostFile f = handle_file(handle);
  if (f == HOST_NO_FILE || n == 0) return;
  fault_touched(handle, "release");
  if (!host_release_later(f, offset, n)) host_release_reserve(f, offset, n);
}

void dos_release_held() { host_release_held(); }
