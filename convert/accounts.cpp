#include "convert/accounts.h"

#include <cstdio>
#include <cstring>

#include "convert/old_walk.h"
#include "convert/run_log.h"
#include "convert/screen.h"
#include "convert/staged/staged_file.h"
#include "isam/status.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_memory.h"
#include "records/actrec_convert.h"

namespace {

constexpr int16_t ZV_FILE = ZV_ACCOUNT_FILE;
constexpr int16_t KV_FILE = KV_ACCOUNT_FILE;
constexpr const char ZV_NAME[] = "ZVACTFIL";
constexpr const char* ZV_WORK_NAME = ZV_ACCOUNT_WORK_NAME;
constexpr const char KV_NAME[] = "KVACTFIL";
constexpr const char* const ZV_EXTENSIONS[] = {".IXP", ".IX1", ".DAT"};
constexpr const char* const KV_EXTENSIONS[] = {".IXP", ".IX1", ".DAT"};

// Pages of the old file's cache (512 KiB): its walks read each index page
// once, in order, and most records come through the read-ahead window. At
// 65,533 records 1,024 pages read the old files in 2,500 transfers where
// 512 need 5,400 and 4,096 need 2,000 but put the run's peak above 8 MiB.
// The new file's cache takes the rest of the one engine's 2 MiB the two
// files shared before they had an engine each, so that the run's peak stays
// where it was but for the walk's ring.
constexpr int32_t KV_CACHE_PAGES = 1024;
constexpr int32_t ZV_CACHE_PAGES = isam::DEFAULT_CACHE_PAGES - KV_CACHE_PAGES;
// A walk of fewer records than this leaves its tables given back no smaller a
// peak: each record brings some 300 bytes of the engine's pages and the
// walk's tables into use, well under a mebibyte below it, while giving them
// back costs a call to the host for each table and a fault for each page of
// the engine's bookkeeping set up again.
constexpr uint32_t FORGET_FROM_RECORDS = 8192;

void tell_left_out(uint32_t left_out) {
  char line[96];
  if (left_out == 1)
    std::snprintf(line, sizeof line, "1 account record was left out: another record has the same key.");
  else
    std::snprintf(line, sizeof line, "%lu account records were left out: other records have the same keys.",
                  static_cast<unsigned long>(left_out));
  con_write("\r\n", 2);
  con_puts(line);
  con_write("\r\n", 2);
}


// The records the walk read whose entry in secondary index k was not found
// (their bit in `matched` clear): one line each, from a second walk of the
// primary index, which alone leads to the records' keys. False when that
// walk did not read again every record the first one read.
bool log_unmatched(Conversion& c, int16_t k) {
  isam::Engine& e = c.kv_engine;
  const int16_t off = isam::key_offset(e, KV_FILE, k), len = isam::key_length(e, KV_FILE, k);
  std::memset(c.kv_actrec, 0, sizeof c.kv_actrec);
  isam::position_cursor(e, KV_FILE, 0, isam::POS_GE, c.kv_actrec);
  uint32_t n = 0;
  for (; n < c.n_read && isam::next_record(e, KV_FILE, 0, c.kv_actrec); ++n) {
    if (isam::status_holds_error(e)) return false;
    const uint16_t r = isam::cursor_entry(e, KV_FILE, 0, c.key_buf);
    if (r != 0 && !record_bit(c.matched, r)) log_index_line(c, c.kv_actrec + off, len, k, r, LogIndex::no_entry);
  }
  return n == c.n_read;
}

// Each secondary index should hold, for every record the walk read and for
// no other, exactly one entry with the key the record holds. The conversion
// reads the records through the primary index alone and the new secondary
// index is built from the records, so a disagreement (the old engine leaves
// an entry behind when a record is deleted or updated through an image whose
// secondary key differs from the stored one) loses nothing: each one is a
// line of the report, and the run goes on. An index that cannot be read to
// its end is damage of another kind (or a failing disk), which salvage is
// for: false.
uint32_t g_secondary_checks = 0;

bool check_secondaries(Conversion& c) {
  ++g_secondary_checks;
  isam::Engine& e = c.kv_engine;
  for (int16_t k = 1; k < isam::index_count(e, KV_FILE) && k <= OLD_SEC_INDEXES; ++k) {
    const int16_t len = isam::key_length(e, KV_FILE, k);
    std::memset(c.matched, 0, sizeof c.matched);
    std::memset(c.key_buf, 0, sizeof c.key_buf);
    uint32_t matched = 0, entries = 0;
    bool whole = isam::position_cursor(e, KV_FILE, k, isam::POS_GE, c.key_buf) != 0;
    while (whole) {
      const uint16_t r = isam::next_key(e, KV_FILE, k, c.key_buf);
      if (r == 0) {
        whole = isam::status_top(e) == isam::END_OF_INDEX;
        break;
      }
      // A damaged index could lead the walk round in circles.
      if (++entries > 2 * OLD_MOST_RECORDS) {
        whole = false;
        break;
      }
      const bool own = old_key_hash(c.key_buf, static_cast<size_t>(len)) == c.sec_hash[k - 1][r];
      if (!record_bit(c.named, r)) {
        log_index_line(c, c.key_buf, len, k, r, LogIndex::no_record);
      } else if (!own) {
        log_index_line(c, c.key_buf, len, k, r, LogIndex::other_key);
      } else if (record_bit(c.matched, r)) {
        log_index_line(c, c.key_buf, len, k, r, LogIndex::repeated);
      } else {
        set_record_bit(c.matched, r);
        ++matched;
      }
    }
    if (!whole) return false;
    if (matched < c.n_read && !log_unmatched(c, k)) return false;
  }
  return true;
}

// The line under "can't open KV ACTFILE": the first part that the host
// will not open and why, else what is known of the engine's refusal.
// `no_handles` is what the file layer said of the engine's own failed open.
void tell_kv_reason(const Conversion& c, bool no_handles) {
  char line[160];
  for (const char* ext : KV_EXTENSIONS) {
    char path[STAGED_PATH];
    if (std::snprintf(path, sizeof path, "%s%s%s", c.kv_dir, KV_NAME, ext) >= static_cast<int>(sizeof path)) continue;
    const int16_t h = dos_open(path, DosAccess::read);
    if (h >= 0) {
      dos_close(h);
      continue;
    }
    if (dos_error_no_handles()) break;
    std::snprintf(line, sizeof line, "%s%s: %s", KV_NAME, ext, dos_error_text());
    show_note(line);
    return;
  }
  if (no_handles || dos_error_no_handles())
    show_note("too many open files: no more could be opened (the files are not at fault)");
  else
    show_note("KVACTFIL: an index header holds values no indexed file can have");
}

void stage_error(const Conversion& c) {
  show_error(disk_was_full(c) ? "no room left for ZV ACTFILE" : "can't write ZV ACTFILE");
}

// A damaged old file: the error line, and the way to what it still holds.
void show_unreadable() {
  show_error("can't read KV ACTFILE");
  show_note(salvage_line);
}

// Whether another program changed KVACTFIL since it was opened (the error
// line then: what was read of it may mix old and new, and damage the walk
// met is not the file's), or it cannot be told because a part cannot be
// read (the line of an unreadable file).
bool kv_changed(Conversion& c) {
  const int16_t changed = isam::file_changed(c.kv_engine, KV_FILE);
  if (changed == 0) return false;
  if (changed > 0)
    show_error("KV ACTFILE was changed while it was read");
  else
    show_unreadable();
  return true;
}

}  // namespace

uint32_t secondary_checks_made() { return g_secondary_checks; }

void init_accounts(Conversion& c) {
  isam::engine_init(c.engine);
  // The work files are made beside the user's data: never through a link.
  isam::set_create_new(c.engine, 1);
  isam::set_cache_pages(c.engine, ZV_CACHE_PAGES);
  isam::engine_init(c.kv_engine);
  isam::set_cache_pages(c.kv_engine, KV_CACHE_PAGES);
  c.kv_records = 0;
  c.complete = false;
  c.n_read = c.n_converted = c.n_dropped = c.n_left_out = 0;
}

bool create_zv_actfile(Conversion& c) {
  // Each former file must be one the move can replace, and the work files
  // are registered before they exist, so that whatever ends the run from
  // here on removes them with the other work files.
  bool staged = true;
  char final_paths[3][STAGED_PATH];
  for (int i = 0; i < 3; ++i) {
    const int n = std::snprintf(final_paths[i], STAGED_PATH, "%s%s%s", c.zv_dir, ZV_NAME, ZV_EXTENSIONS[i]);
    if (n < 0 || static_cast<size_t>(n) >= STAGED_PATH || !staged_replaceable(final_paths[i])) staged = false;
  }
  for (int i = 0; i < 3 && staged; ++i)
    if (staged_adopt(final_paths[i]) < 0) staged = false;
  if (!staged || !isam::create_file(c.engine, ZV_FILE, c.zv_dir, ZV_WORK_NAME, actfile::KEY_LEN,
                                    actfile::KEY_OFFSET, actfile::ZV_RECORD_LEN, actfile::GROW_BLOCKS,
                                    actfile::N_SECONDARY, actfile::SEC_OFFSETS, actfile::SEC_LENGTHS)) {
    show_error("can't creat new ZV ACTFILE");
    // Nothing half-made may be opened in its place.
    for (const char* ext : ZV_EXTENSIONS) {
      char work[STAGED_PATH];
      if (std::snprintf(work, sizeof work, "%s%s%s", c.zv_dir, ZV_WORK_NAME, ext) < static_cast<int>(sizeof work))
        dos_remove(work);
    }
    return false;
  }
  return true;
}

bool account_files_replaceable(const Conversion& c, char* refused, size_t cap) {
  for (const char* ext : ZV_EXTENSIONS) {
    char final_path[STAGED_PATH];
    const int n = std::snprintf(final_path, sizeof final_path, "%s%s%s", c.zv_dir, ZV_NAME, ext);
    if (n < 0 || static_cast<size_t>(n) >= sizeof final_path || !staged_replaceable(final_path)) {
      std::snprintf(refused, cap, "%s", final_path);
      return false;
    }
  }
  return true;
}

bool open_accounts(Conversion& c) {
  isam::Engine& e = c.engine;
  // A file that could not be made whole is not opened, whatever stands
  // under its work name.
  if (!create_zv_actfile(c) || !isam::open_file(e, ZV_FILE, c.zv_dir, ZV_WORK_NAME)) {
    show_error("can't open ZV ACTFILE");
    return false;
  }
  isam::Engine& kv = c.kv_engine;
  if (!isam::open_file(kv, KV_FILE, c.kv_dir, KV_NAME, isam::OPEN_READ_ONLY)) {
    const bool no_handles = dos_error_no_handles();
    show_error("can't open KV ACTFILE");
    tell_kv_reason(c, no_handles);
    close_accounts(c);
    return false;
  }
  constexpr int16_t size = static_cast<int16_t>(kv_actrec::SIZE);
  bool known = isam::record_length(kv, KV_FILE) == size;
  for (int16_t k = 0; known && k < isam::index_count(kv, KV_FILE); ++k) {
    const int16_t off = isam::key_offset(kv, KV_FILE, k);
    known = off >= 0 && off + isam::key_length(kv, KV_FILE, k) <= size;
  }
  if (!known) {
    show_error("KV ACTFILE has an unknown record layout");
    close_accounts(c);
    return false;
  }
  return true;
}

bool close_accounts(Conversion& c) {
  old_walk_end(c);  // the old engine is this thread's alone from here
  isam::close_file(c.kv_engine, KV_FILE);  // only read: nothing of it can be lost
  return isam::close_file(c.engine, ZV_FILE) == 1;
}

bool finish_accounts(Conversion& c) {
  // The engine writes most of the new file as it closes it: a failure there
  // is one of the new file, and the move must not happen.
  const bool closed = close_accounts(c) && writes_whole(c);
  if (!closed) stage_error(c);
  // The engine's pages and the walk's tables are done with once both files
  // are closed: after a long walk the host takes them back before the
  // verifier fills tables of its own, so that the run is never resident with
  // both.
  if (c.n_read >= FORGET_FROM_RECORDS) {
    dos_forget_memory(&c.engine, sizeof c.engine);
    isam::engine_init(c.engine);
    dos_forget_memory(&c.kv_engine, sizeof c.kv_engine);
    isam::engine_init(c.kv_engine);
    dos_forget_memory(c.walk.ring, sizeof c.walk.ring);
    dos_forget_memory(c.sec_hash, sizeof c.sec_hash);
    dos_forget_memory(c.named, sizeof c.named);
    dos_forget_memory(c.matched, sizeof c.matched);
  }
  return closed;
}

namespace {

// How carrying the records over ended.
enum class Carried : uint8_t {
  whole,    // the walk came to the end of the old file's index
  cut,      // the walk ended with another status: the index cannot be read
  damaged,  // a record read was not sound
  stopped,  // a record could not be stored: the error line is shown
};

// Converts and adds each record the walk gives, with its mark, its count
// and its report line, until the walk or a write of the new file ends it.
Carried carry_records(Conversion& c, int16_t key_off, int16_t key_len) {
  isam::Engine& e = c.engine;
  for (;;) {
    const uint8_t* old = nullptr;
    const OldStep step = old_walk_next(c, &old);
    if (step == OldStep::end) return old_walk_status(c) == isam::END_OF_INDEX ? Carried::whole : Carried::cut;
    put_mark();
    ++c.n_read;
    if (step == OldStep::damaged) return Carried::damaged;
    const uint8_t* old_key = old + key_off;
    if (!convert_account_record(old, c.zv_actrec)) {
      ++c.n_dropped;
      log_dropped(c, old_key, key_len);
      continue;
    }
    const bool added = isam::add_record(e, ZV_FILE, c.zv_actrec);
    if (added && !isam::status_holds_error(e) && writes_whole(c)) {
      ++c.n_converted;
      continue;
    }
    if (!added && !isam::status_holds_error(e) && writes_whole(c) && isam::status_holds(e, isam::DUPLICATE_KEY)) {
      ++c.n_left_out;  // the key is present: the first record stays
      log_left_out(c, old_key, key_len, c.zv_actrec + zv_actrec::KEY);
      continue;
    }
    if (isam::status_holds(e, isam::DISK_FULL) || isam::status_holds(e, isam::DATA_FILE_FULL) || disk_was_full(c))
      show_error("no room left for ZV ACTFILE");
    else
      show_error("can't write ZV ACTFILE");
    return Carried::stopped;
  }
}

}  // namespace

bool convert_accounts(Conversion& c) {
  c.complete = false;
  c.n_read = c.n_converted = c.n_dropped = c.n_left_out = 0;
  std::memset(c.named, 0, sizeof c.named);
  if (kv_changed(c)) return false;
  // Taken before the walk begins: the reader may be inside the old engine.
  const int16_t key_off = isam::primary_key_offset(c.kv_engine, KV_FILE);
  const int16_t key_len = isam::key_length(c.kv_engine, KV_FILE, 0);
  old_walk_begin(c);
  const Carried carried = carry_records(c, key_off, key_len);
  // Joined before anything else looks at the old file: the checks below
  // read it through the same engine and handles.
  old_walk_end(c);
  if (carried == Carried::stopped) return false;
  if (carried != Carried::whole) {
    if (!kv_changed(c)) show_unreadable();
    return false;
  }
  // The reader's notes of the secondary indexes, when they leave no doubt,
  // stand for the check's walk; any doubt and the check walks them as ever,
  // so that the report is the same either way.
  const bool sound = old_walk_secondaries_sound(c) || check_secondaries(c);
  // The whole file was read: it must still be the file that was opened.
  if (kv_changed(c)) return false;
  if (!sound) {
    show_unreadable();
    return false;
  }
  log_flush(c);
  if (c.n_left_out > 0) tell_left_out(c.n_left_out);
  c.complete = true;
  return true;
}

void tell_summary(const Conversion& c) {
  char line[160];
  const int counts = std::snprintf(line, sizeof line, "Done: %lu read, %lu converted, %lu not carried over, %lu left out;",
                                   static_cast<unsigned long>(c.n_read), static_cast<unsigned long>(c.n_converted),
                                   static_cast<unsigned long>(c.n_dropped), static_cast<unsigned long>(c.n_left_out));
  // The marks end without a line break unless the line of records left out
  // followed them.
  if (c.n_read > 0 && c.n_left_out == 0) con_write("\r\n", 2);
  con_puts(line);
  // Large counts would carry the line past column 79, where the screen would
  // break it inside a word: the pointer to the log goes on a line of its own.
  const int see = 5 + static_cast<int>(std::strlen(LOG_NAME));
  if (counts + see > 79)
    con_write("\r\n", 2);
  else
    con_write(" ", 1);
  con_puts("see ");
  con_puts(LOG_NAME);
  con_write("\r\n", 2);
}

bool name_account_file(Conversion& c) {
  const bool named = isam::set_file_name(c.engine, ZV_FILE, ZV_NAME);
  const bool ok = named && writes_whole(c);
  if (!ok) stage_error(c);
  return ok;
}
