// isamtool salvage: what a damaged indexed file still holds, in new files.
#include <cstdio>
#include <cstring>

#include "isam/salvage.h"
#include "platform/dos/dos_dir.h"
#include "platform/dos/dos_file.h"
#include "tools/isamtool.h"

namespace {

constexpr size_t DIR_CAP = 600;
// The lock file kv2zv and salvage take in the directory they write into.
constexpr char LOCK_NAME[] = "KV2ZV~.LCK";

const char* shown(const char* dir) { return dir[0] == '\0' ? "the current directory" : dir; }

void print_line(void* ctx, const char* line) { fprintf(static_cast<FILE*>(ctx), "%s\n", line); }

// A directory text that ends with its separator: one is added to a text
// without, so that "/tmp/new" and "/tmp/new/" name the same directory.
const char* with_separator(const char* dir, char* buf) {
  size_t n = strlen(dir);
  // An empty text must stay empty, since a separator would turn the current directory into the
  // root; likewise "A:" keeps its meaning of the drive's current directory.
  if (n == 0 || dir[n - 1] == '/' || dir[n - 1] == '\\' || dir[n - 1] == ':' || n + 2 > DIR_CAP) return dir;
  memcpy(buf, dir, n);
  buf[n] = '/';
  buf[n + 1] = '\0';
  return buf;
}

// " (slots 3, 9, 12, ...)": the first slots of a fate.
void print_slots(FILE* out, const isam::salvage_result& r, int f) {
  int32_t n = r.count[f];
  int32_t shown = n < isam::SALVAGE_SAMPLES ? n : isam::SALVAGE_SAMPLES;
  fputs(n == 1 ? " (slot " : " (slots ", out);
  for (int32_t i = 0; i < shown; ++i) fprintf(out, "%s%u", i == 0 ? "" : ", ", r.sample[f][i]);
  fputs(n > shown ? ", ...)" : ")", out);
}

void print_left_out(FILE* out, const char* name, const isam::salvage_result& r) {
  static const struct {
    int fate;
    const char* why;
  } kinds[] = {
      {isam::FATE_RELEASED, "released"},
      {isam::FATE_EMPTY, "empty, never used"},
      {isam::FATE_CUT_OFF, "cut off, beyond the end of the data file"},
      {isam::FATE_NOT_WRITTEN, "not written to the new files"},
  };
  int32_t total = 0;
  for (const auto& k : kinds) total += r.count[k.fate];
  fprintf(out, "%s: %ld slot%s left out", name, static_cast<long>(total), total == 1 ? "" : "s");
  const char* sep = ": ";
  for (const auto& k : kinds) {
    if (r.count[k.fate] == 0) continue;
    fprintf(out, "%s%ld %s", sep, static_cast<long>(r.count[k.fate]), k.why);
    print_slots(out, r, k.fate);
    sep = "; ";
  }
  fputc('\n', out);
}

// Takes the lock kv2zv takes on the directory it writes into, so that a
// salvage and a conversion never write NEWDIR at once. Returns false, with
// the line that says why, when it cannot be had.
bool lock_newdir(const char* name, const char* newdir, FILE* out) {
  static char lock_path[DIR_CAP + sizeof LOCK_NAME];
  const int n = snprintf(lock_path, sizeof lock_path, "%s%s", newdir, LOCK_NAME);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof lock_path) return true;  // the salvage says the path is too long
  const DosLock got = dos_lock(lock_path);
  if (got == DosLock::locked) return true;
  if (got == DosLock::busy)
    fprintf(out, "%s: nothing saved: another conversion is using the files in %s\n", name, shown(newdir));
  else
    fprintf(out, "%s: nothing saved: %s cannot be locked: %s\n", name, lock_path, dos_error_text());
  return false;
}

int salvage_locked(const char* dir, const char* name, const char* newdir, FILE* out) {
  static isam::salvage_result r;
  isam::SalvageOutcome outcome = isam::salvage_indexed_file(dir, name, newdir, print_line, out, &r);
  if (outcome == isam::SALVAGE_MISUSE) {
    fprintf(out, "isamtool salvage: %s\n", r.why);
    return 2;
  }
  if (outcome == isam::SALVAGE_REFUSED) {
    fprintf(out, "%s: nothing saved: %s\n", name, r.why);
    return 1;
  }
  int32_t kept = r.count[isam::FATE_BROUGHT_BACK] + r.count[isam::FATE_DOUBTFUL];
  fprintf(out, "%s: %ld record%s brought back into %s", name, static_cast<long>(kept), kept == 1 ? "" : "s",
          shown(newdir));
  if (r.count[isam::FATE_DOUBTFUL] > 0) {
    fprintf(out, ", %ld of them unconfirmed by any index or with a key that differs from their entry",
            static_cast<long>(r.count[isam::FATE_DOUBTFUL]));
    print_slots(out, r, isam::FATE_DOUBTFUL);
  }
  fputc('\n', out);
  print_left_out(out, name, r);
  int32_t rep = r.count[isam::FATE_REPEATED];
  if (rep == 0) {
    fprintf(out, "%s: no key repeated\n", name);
  } else {
    fprintf(out, "%s: %ld key%s repeated, the later record%s left out", name, static_cast<long>(rep),
            rep == 1 ? "" : "s", rep == 1 ? "" : "s");
    print_slots(out, r, isam::FATE_REPEATED);
    fputc('\n', out);
  }
  int32_t lost = isam::salvage_lost(r);
  if (!r.new_files_sound) {
    fprintf(out, "%s: the new files could not be put in place whole: %s holds none of them\n", name, shown(newdir));
    return 1;
  }
  if (lost > 0) {
    fprintf(out, "%s: %ld record%s of the data file lost\n", name, static_cast<long>(lost), lost == 1 ? "" : "s");
    return 1;
  }
  fprintf(out, "%s: every record the data file held came back\n", name);
  return 0;
}

}  // namespace

int isamtool_salvage(const char* dir, const char* name, const char* newdir, FILE* out) {
  static char dir_buf[DIR_CAP], newdir_buf[DIR_CAP];
  dir = with_separator(dir, dir_buf);
  newdir = with_separator(newdir, newdir_buf);
  // A NEWDIR that is not there is the salvage's to report.
  if (dos_is_directory(newdir) && !lock_newdir(name, newdir, out)) return 1;
  const int status = salvage_locked(dir, name, newdir, out);
  dos_unlock();
  return status;
}
