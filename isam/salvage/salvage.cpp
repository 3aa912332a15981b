// Salvage of a damaged indexed file. The damaged files are read straight from
// disk, through read-only handles, and every byte read is judged before it is
// used: the formats are known here on their own, not through the engine, so
// that damage the engine would trip over is only looked at. The new files are
// made by the engine's public operations, so they are in its exact format.
//
// Which slots hold records is decided in this order of trust:
//   1. an index that walks whole (every node sound, keys in order, each slot
//      named once) names records; a slot that no such index names is
//      released, unless a free chain that walks to its end leaves it out too:
//      the two then disagree and the slot is kept;
//   2. else a free chain that walks to its end: every slot handed out that is
//      not on it holds a record;
//   3. else each slot by itself: an entry of any index whose key matches the
//      slot's bytes confirms it; a slot on the surviving start of the chain is
//      released; an all-zero slot was never used; any other slot is kept as
//      doubtful, since losing a record is worse than keeping a deleted one.
//
// All working state is one static record; nothing is allocated.
#include "isam/salvage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "isam/isam.h"
#include "isam/salvage_output.h"
#include "isam/salvage_scan.h"
#include "isam/status.h"
#include "isam/verify.h"
#include "platform/dos/dos_dir.h"
#include "platform/dos/dos_file.h"


namespace isam {
namespace {

using namespace salvage_scan;

// What is decided for each slot before the new files are written.
enum Plan : uint8_t { PLAN_NONE, PLAN_KEEP, PLAN_DOUBT };

isam::Engine engine;
uint8_t plan[MAX_SLOTS];

void fate(Scan& s, uint16_t slot, SalvageFate f) {
  salvage_result& r = *s.r;
  if (r.count[f] < SALVAGE_SAMPLES) r.sample[f][r.count[f]] = slot;
  ++r.count[f];
}

__attribute__((format(printf, 2, 3))) void set_why(salvage_result& r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(r.why, sizeof r.why, fmt, ap);
  va_end(ap);
}

// ---- arguments -----------------------------------------------------------------

bool name_ok(const char* name) {
  size_t n = strlen(name);
  if (n < 1 || n > static_cast<size_t>(isam::NAME_MAX_LEN)) return false;
  for (size_t i = 0; i < n; ++i)
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':' || static_cast<unsigned char>(name[i]) < ' ')
      return false;
  return true;
}

bool check_arguments(const char* name, const char* newdir, salvage_report_fn report, void* ctx, salvage_result& r) {
  if (!name_ok(name)) {
    set_why(r, "NAME must be 1 to %d characters without separators", isam::NAME_MAX_LEN);
    return false;
  }
  if (strlen(newdir) > static_cast<size_t>(isam::DIR_MAX_LEN)) {
    set_why(r, "NEWDIR %.80s is longer than %d characters", newdir, isam::DIR_MAX_LEN);
    return false;
  }
  if (!dos_is_directory(newdir)) {
    set_why(r, "NEWDIR %.80s is not an existing directory", newdir);
    return false;
  }
  return salvage_output::clear_the_way(newdir, name, report, ctx, r);
}

// ---- deciding --------------------------------------------------------------------

// The slots from `from` to hw-1 lie past the end of NAME.DAT: none can be
// read, so each is cut off or released by the marks alone. Where 64 slots in
// a row share their fate and its samples are kept, they are counted at once:
// next_new may lie tens of thousands of slots past a short file's end.
void decide_past_end(Scan& s, int32_t from) {
  const Bitmap<MAX_SLOTS>* marks = nullptr;
  SalvageFate marked = FATE_CUT_OFF, unmarked = FATE_CUT_OFF;
  if (s.tree_whole) {
    marks = &s.named;  // named by the whole index, but its bytes are gone
    unmarked = FATE_RELEASED;
  } else if (!s.chain_damaged) {
    marks = &s.on_chain;
    marked = FATE_RELEASED;
  }
  salvage_result& r = *s.r;
  for (int32_t i = from; i < s.hw;) {
    const uint64_t m = marks != nullptr ? marks->word(static_cast<uint32_t>(i) >> 6) : 0;
    if ((i & 63) == 0 && s.hw - i >= 64 && (m == 0 || m == ~uint64_t{0})) {
      SalvageFate f = m == 0 ? unmarked : marked;
      if (r.count[f] >= SALVAGE_SAMPLES) {
        r.count[f] += 64;
        i += 64;
        continue;
      }
    }
    fate(s, static_cast<uint16_t>(i), (m >> (i & 63) & 1) != 0 ? marked : unmarked);
    ++i;
  }
}

// Plans every slot 1..hw-1 and counts the slots left out.
void decide(Scan& s) {
  memset(plan, 0, sizeof plan);
  const int32_t past_end = std::min(first_past_end(s), s.hw);
  for (int32_t i = 1; i < past_end; ++i) {
    uint16_t slot = static_cast<uint16_t>(i);
    bool whole = slot_whole(s, i);
    if (s.tree_whole) {
      if (s.named.test(slot)) {
        if (!whole) fate(s, slot, FATE_CUT_OFF);
        else plan[i] = s.mismatch.test(slot) ? PLAN_DOUBT : PLAN_KEEP;
      } else if (s.on_chain.test(slot) || !whole) {
        fate(s, slot, FATE_RELEASED);
      } else if (slot_empty(s, i)) {
        fate(s, slot, FATE_EMPTY);
      } else {
        // A chain that walked to its end and still leaves the slot out
        // disagrees with the index: the slot is kept in doubt.
        if (s.chain_damaged) fate(s, slot, FATE_RELEASED);
        else plan[i] = PLAN_DOUBT;
      }
      continue;
    }
    if (!s.chain_damaged) {
      if (s.on_chain.test(slot)) fate(s, slot, FATE_RELEASED);
      else if (!whole) fate(s, slot, FATE_CUT_OFF);
      else plan[i] = PLAN_KEEP;
      continue;
    }
    if (!whole) fate(s, slot, FATE_CUT_OFF);
    else if (s.confirmed.test(slot)) plan[i] = PLAN_KEEP;
    else if (s.on_chain.test(slot)) fate(s, slot, FATE_RELEASED);
    else if (slot_empty(s, i)) fate(s, slot, FATE_EMPTY);
    else plan[i] = PLAN_DOUBT;
  }
  decide_past_end(s, past_end);
}

// ---- writing ---------------------------------------------------------------------

bool make_new_files(Scan& s, const char* newdir, const char* name) {
  int16_t offs[2] = {static_cast<int16_t>(s.key_off[1]), static_cast<int16_t>(s.key_off[2])};
  int16_t lens[2] = {static_cast<int16_t>(s.key_len[1]), static_cast<int16_t>(s.key_len[2])};
  if (!isam::create_file(engine, 0, newdir, name, static_cast<int16_t>(s.key_len[0]),
                         static_cast<int16_t>(s.key_off[0]), static_cast<int16_t>(s.record_len),
                         static_cast<int16_t>(s.grow_blocks), static_cast<int16_t>(s.nsec), offs, lens))
    return false;
  salvage_result& r = *s.r;
  return salvage_output::adopt_work_files(r, nullptr) && isam::open_file(engine, 0, newdir, name) != 0;
}

// Adds the slots planned as `which`. Once the new files can take no more,
// `full` is set and every later slot is counted as not written; `errors` is
// set when anything went in incompletely.
void add_planned(Scan& s, Plan which, bool* full, bool* errors) {
  const int32_t past_end = std::min(first_past_end(s), s.hw);  // nothing is planned beyond
  for (int32_t i = 1; i < past_end; ++i) {
    if (plan[i] != which) continue;
    uint16_t slot = static_cast<uint16_t>(i);
    if (*full || !read_slot(s, i)) {
      fate(s, slot, FATE_NOT_WRITTEN);
      continue;
    }
    if (isam::add_record(engine, 0, s.record)) {
      fate(s, slot, which == PLAN_KEEP ? FATE_BROUGHT_BACK : FATE_DOUBTFUL);
      if (isam::status_holds_error(engine)) *errors = true;
      continue;
    }
    int16_t top = isam::status_top(engine);
    if (top == isam::DUPLICATE_KEY) {
      fate(s, slot, FATE_REPEATED);
      continue;
    }
    fate(s, slot, FATE_NOT_WRITTEN);
    *errors = true;
    if (top == isam::DISK_FULL || top == isam::DATA_FILE_FULL) *full = true;
  }
}

// Writes the new files under their work names, and puts them in place only
// when every record went in whole and they verify sound; otherwise none of
// them is kept.
void write_new_files(Scan& s, const char* dir, const char* newdir, const char* name) {
  salvage_result& r = *s.r;
  if (!salvage_output::note_work_files(newdir, name, 1 + s.nsec, r)) {
    r.outcome = SALVAGE_REFUSED;
    return;
  }
  char work[isam::NAME_MAX_LEN + 1];
  salvage_output::work_name(name, work);
  isam::engine_init(engine);
  // The work files are made beside what others keep in NEWDIR: new, and
  // never through a link put there since the way was cleared.
  isam::set_create_new(engine, 1);
  DosWrites writes;
  DosWrites* const outer = dos_watch_writes(&writes);
  r.why[0] = '\0';
  if (!make_new_files(s, newdir, work)) {
    char reason[64];
    snprintf(reason, sizeof reason, "%s", dos_error_text());
    isam::close_file(engine, 0);
    dos_watch_writes(outer);
    // What the engine made goes; what kept it from making a file stays.
    salvage_output::adopt_work_files(r, reason);
    salvage_output::discard();
    r.outcome = SALVAGE_REFUSED;
    if (r.why[0] == '\0') set_why(r, "the new files cannot be made in %.80s", newdir);
    return;
  }
  bool full = false, errors = false;
  add_planned(s, PLAN_KEEP, &full, &errors);   // confirmed records first: they win a repeated key
  add_planned(s, PLAN_DOUBT, &full, &errors);
  // The headers name the files by the name they are moved to.
  if (!isam::set_file_name(engine, 0, name)) errors = true;
  isam::close_file(engine, 0);
  dos_watch_writes(outer);
  bool whole = writes.failed == 0 && !errors;
  // The check that tells the serial one's count, with the records read
  // beside the index walks for a large file: only "sound or not" counts here.
  if (!whole || verify_indexed_file_first(newdir, work, nullptr, nullptr, nullptr) != 0) {
    report(s, "%s: the new files could not be written whole; none of them is kept", newdir);
    salvage_output::discard();
    return;
  }
  r.new_files_sound = salvage_output::finish(dir, newdir, name, s.report, s.ctx);
}

}  // namespace

int32_t salvage_lost(const salvage_result& r) {
  return r.count[FATE_CUT_OFF] + r.count[FATE_REPEATED] + r.count[FATE_NOT_WRITTEN];
}

SalvageOutcome salvage_indexed_file(const char* dir, const char* name, const char* newdir, salvage_report_fn report_fn,
                                    void* ctx, salvage_result* out) {
  static salvage_result local;
  salvage_result& r = out != nullptr ? *out : local;
  memset(&r, 0, sizeof r);
  if (dir == nullptr) dir = "";
  if (newdir == nullptr) newdir = "";
  if (name == nullptr) name = "";
  if (!check_arguments(name, newdir, report_fn, ctx, r)) {
    r.outcome = SALVAGE_MISUSE;
    return r.outcome;
  }
  Scan& s = scan_start(dir, name, report_fn, ctx, &r);
  if (!scan_files(s)) {
    r.outcome = SALVAGE_REFUSED;
    scan_finish(s);
    return r.outcome;
  }
  decide(s);
  write_new_files(s, dir, newdir, name);
  scan_finish(s);
  if (r.outcome != SALVAGE_REFUSED) r.outcome = SALVAGE_DONE;
  return r.outcome;
}

}  // namespace isam
