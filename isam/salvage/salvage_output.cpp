// Where the salvage's new files go, and how they get there (see
// salvage_output.h). No marker file is needed: the work names say which files
// are salvage's own, and the fixed order of the moves, NAME.IXP last, says
// how far an earlier salvage got. While a work file stands and NAME.IXP does
// not, that salvage did not end, and what it made is removed; once NAME.IXP
// stands, every file of the set is in place.
#include "isam/salvage_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "isam/isam.h"
#include "isam/salvage_scan.h"
#include "platform/dos/dos_file.h"

namespace isam::salvage_output {

namespace {

using salvage_scan::DAT;
using salvage_scan::EXT;
using salvage_scan::PATH_CAP;

constexpr int N_FILES = 4;
// The moves into place: the data file first, the primary index last.
constexpr int MOVE_ORDER[N_FILES] = {DAT, 2, 1, 0};
// What kv2zv leaves while its own move into place is unfinished: the work
// files beside it are kv2zv's to finish, and share their names with ours.
constexpr char CONVERSION_MARKER[] = "KV2ZV~.MOV";
constexpr int LINE_CAP = 400;

struct Made {
  bool noted[N_FILES];  // a work file of the set, for the engine to make
  bool open[N_FILES];   // a work file made here and not yet moved or removed
  bool moved[N_FILES];  // moved over its final name by this salvage
  char work[N_FILES][PATH_CAP];
  char final_path[N_FILES][PATH_CAP];
};
Made g;

__attribute__((format(printf, 3, 4))) void say(salvage_report_fn report, void* ctx, const char* fmt, ...) {
  if (report == nullptr) return;
  char line[LINE_CAP];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  report(ctx, line);
}

__attribute__((format(printf, 2, 3))) void set_why(salvage_result& r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(r.why, sizeof r.why, fmt, ap);
  va_end(ap);
}

bool join(char* out, const char* dir, const char* base, const char* ext) {
  const int n = snprintf(out, PATH_CAP, "%s%s%s", dir, base, ext);
  return n > 0 && n < PATH_CAP;
}

// The paths of file k of NAME, final and work, in g. False when they do not fit.
bool paths_of(int k, const char* dir, const char* name) {
  char work_base[isam::NAME_MAX_LEN + 1];
  work_name(name, work_base);
  return join(g.final_path[k], dir, name, EXT[k]) && join(g.work[k], dir, work_base, EXT[k]);
}

const char* kind_text(DosEntry kind) {
  switch (kind) {
    case DosEntry::link: return "a link";
    case DosEntry::directory: return "a directory";
    default: return "not a file (a pipe, a device, or a name that cannot be looked at)";
  }
}

bool foreign(DosEntry kind) { return kind != DosEntry::none && kind != DosEntry::file; }

// Removes a file this salvage or an earlier one made. False, with the
// reason in r.why, when the host refuses.
bool remove_own(const char* path, salvage_report_fn report, void* ctx, salvage_result& r, const char* what) {
  if (!dos_remove(path)) {
    set_why(r, "%.200s cannot be removed: %.60s", path, dos_error_text());
    return false;
  }
  say(report, ctx, "%s: %s; removed", path, what);
  return true;
}

}  // namespace

void work_name(const char* name, char* out) {
  size_t n = strlen(name);
  if (n > static_cast<size_t>(isam::NAME_MAX_LEN)) n = isam::NAME_MAX_LEN;
  const size_t at = n < 8 ? n : 7;
  memcpy(out, name, at);
  out[at] = at < n && name[at] == '~' ? '#' : '~';
  out[at + 1] = '\0';
}

bool clear_the_way(const char* newdir, const char* name, salvage_report_fn report, void* ctx, salvage_result& r) {
  DosEntry final_kind[N_FILES], work_kind[N_FILES];
  bool leftovers = false;
  for (int k = 0; k < N_FILES; ++k) {
    if (!paths_of(k, newdir, name)) {
      set_why(r, "NEWDIR %.80s: the path is too long", newdir);
      return false;
    }
    final_kind[k] = dos_entry_kind(g.final_path[k]);
    work_kind[k] = dos_entry_kind(g.work[k]);
    const char* odd = foreign(final_kind[k]) ? g.final_path[k] : foreign(work_kind[k]) ? g.work[k] : nullptr;
    if (odd != nullptr) {
      set_why(r, "%.200s is %s, which salvage did not make: it is left alone", odd,
              kind_text(foreign(final_kind[k]) ? final_kind[k] : work_kind[k]));
      return false;
    }
    if (work_kind[k] == DosEntry::file) leftovers = true;
  }
  if (leftovers && final_kind[0] == DosEntry::none) {
    char marker[PATH_CAP];
    if (join(marker, newdir, CONVERSION_MARKER, "") && dos_entry_kind(marker) != DosEntry::none) {
      set_why(r, "NEWDIR %.80s holds the files of a conversion that did not end (%s): run kv2zv there first", newdir,
              CONVERSION_MARKER);
      return false;
    }
    for (int k = 0; k < N_FILES; ++k) {
      if (work_kind[k] == DosEntry::file &&
          !remove_own(g.work[k], report, ctx, r, "the work file of a salvage that did not end"))
        return false;
      // NAME.IXP is moved last: the others may already stand under their final names.
      if (k != 0 && final_kind[k] == DosEntry::file) {
        if (!remove_own(g.final_path[k], report, ctx, r, "moved by a salvage that did not end")) return false;
        final_kind[k] = DosEntry::none;
      }
    }
  }
  for (int k = 0; k < N_FILES; ++k) {
    if (final_kind[k] == DosEntry::file) {
      set_why(r, "NEWDIR %.80s already holds %s%s; salvage writes only into a directory without them", newdir, name,
              EXT[k]);
      return false;
    }
  }
  return true;
}

bool note_work_files(const char* newdir, const char* name, int n_index, salvage_result& r) {
  memset(&g, 0, sizeof g);
  for (int k = 0; k < N_FILES; ++k) {
    if (k != DAT && k >= n_index) continue;
    if (!paths_of(k, newdir, name)) {
      set_why(r, "NEWDIR %.80s: the path is too long", newdir);
      memset(&g, 0, sizeof g);
      return false;
    }
    g.noted[k] = true;
  }
  return true;
}

bool adopt_work_files(salvage_result& r, const char* reason) {
  bool all = true, any = false;
  for (int k = 0; k < N_FILES; ++k) {
    if (!g.noted[k]) continue;
    const DosEntry kind = dos_entry_kind(g.work[k]);
    if (kind == DosEntry::file) {
      g.open[k] = true;
      any = true;
    } else {
      // A name the engine could not make stays unexplained here (the caller
      // says the files cannot be made); the first that holds something else
      // says so, whichever the engine had come to when it stopped.
      if (r.why[0] == '\0' && kind != DosEntry::none)
        set_why(r, "%.200s is %s, which salvage did not make: it is left alone", g.work[k], kind_text(kind));
      all = false;
    }
  }
  // NAME.IXP is made first: when it could not be, the host's reason is its.
  if (!any && !all && r.why[0] == '\0' && reason != nullptr)
    set_why(r, "%.200s cannot be made: %.60s", g.work[0], reason);
  return all;
}

bool finish(const char* dir, const char* newdir, const char* name, salvage_report_fn report, void* ctx) {
  char from[PATH_CAP], from_dat[PATH_CAP];
  const bool dat_ok = join(from_dat, dir, name, EXT[DAT]);
  for (int k = 0; k < N_FILES; ++k) {
    if (!g.open[k]) continue;
    // Opened again only as the file the engine made: a link put in its place
    // since is not followed to someone else's file.
    const int16_t h = dos_entry_kind(g.work[k]) == DosEntry::file ? dos_open(g.work[k], DosAccess::read) : -1;
    if (h < 0) {
      say(report, ctx, "%s: is no longer the file salvage made", g.work[k]);
      g.open[k] = false;  // not ours to remove
      discard();
      return false;
    }
    // The copy is open to the people the damaged file was open to; a missing
    // index file leaves the data file's bits to go by.
    const bool copied = (join(from, dir, name, EXT[k]) && dos_copy_mode(from, h)) ||
                        (dat_ok && dos_copy_mode(from_dat, h));
    if (!copied)
      say(report, ctx, "%s: cannot take the damaged file's permission bits: %s", g.work[k], dos_error_text());
    dos_close(h);
  }
  dos_end_background();
  for (int k = 0; k < N_FILES; ++k) {
    if (!g.open[k]) continue;
    // The bytes reach the disk before any name moves.
    if (!dos_flush_file(g.work[k])) {
      say(report, ctx, "%s: cannot be flushed to the disk", g.work[k]);
      discard();
      return false;
    }
    // A name that turned up while the files were written is not ours to replace.
    const DosEntry kind = dos_entry_kind(g.final_path[k]);
    if (kind != DosEntry::none) {
      say(report, ctx, "%s: %s now stands there; it is left alone", g.final_path[k],
          kind == DosEntry::file ? "a file" : kind_text(kind));
      discard();
      return false;
    }
  }
  for (int k : MOVE_ORDER) {
    if (!g.open[k]) continue;
    if (!dos_rename(g.work[k], g.final_path[k])) {
      say(report, ctx, "%s: cannot be moved to %s: %s", g.work[k], g.final_path[k], dos_error_text());
      discard();
      return false;
    }
    g.open[k] = false;
    g.moved[k] = true;
  }
  dos_sync_dir(newdir);
  memset(&g, 0, sizeof g);
  return true;
}

void discard() {
  for (int k = 0; k < N_FILES; ++k) {
    if (g.open[k]) dos_remove(g.work[k]);
    // A set moved in part is no set: what this salvage moved goes too.
    if (g.moved[k]) dos_remove(g.final_path[k]);
  }
  memset(&g, 0, sizeof g);
}

}  // namespace isam::salvage_output
