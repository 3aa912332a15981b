#include "convert/old_walk.h"

#include <cstring>

#include "convert/accounts.h"
#include "convert/conversion.h"
#include "isam/status.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host_thread.h"

namespace {

constexpr int16_t KV_FILE = KV_ACCOUNT_FILE;
// Set in `done` when main wants the reader gone, in `given` with the walk's
// last entry; publish wakes a side that waits whatever its wish then.
constexpr uint32_t STOP_BIT = 0x80000000u;
constexpr uint32_t LAST_BIT = 0x80000000u;
constexpr uint32_t FLAG_BITS = 0x80000000u;
// The room a full ring waits for before the reader goes on, and the records
// an empty one waits for before main goes on.
constexpr uint32_t READER_RESUMES = OLD_RING / 2;
constexpr uint32_t MAIN_RESUMES = OLD_BATCH;
// The reader calls the engine's walk and the file layer's reads; the
// sanitizers' builds need the most of it, ThreadSanitizer's a stack of a
// mebibyte at least for its own per-thread state.
#if defined(__SANITIZE_THREAD__)
constexpr size_t READER_STACK = 2048 * 1024;
#else
constexpr size_t READER_STACK = 256 * 1024;
#endif
alignas(4096) unsigned char g_reader_stack[READER_STACK];

OldWalkMode g_mode = OldWalkMode::automatic;
bool g_last_threaded = false;


// Keys compared byte by byte, as memcmp would: keys are short, and the
// library's vector compare of a record just copied into the ring stalls on
// the copy's stores still in flight, which cost the walk more than the
// whole of its own checks.
int key_compare(const uint8_t* a, const uint8_t* b, int16_t len) {
  for (int16_t i = 0; i < len; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The old file's records ascend strictly by primary key; one that does not,
// or more records than a file can hold, is a damaged index that could
// otherwise lead the walk round in circles.
bool in_order(Conversion& c, const uint8_t* rec, int16_t key_off, int16_t key_len) {
  if (c.walk.read > OLD_MOST_RECORDS) return false;
  const uint8_t* key = rec + key_off;
  if (c.walk.read > 1 && key_compare(key, c.walk.last_key, key_len) <= 0) return false;
  std::memcpy(c.walk.last_key, key, static_cast<size_t>(key_len));
  return true;
}

// The old record's primary key is that of the entry the walk stands on, and
// no other primary entry named its record; its secondary keys are noted for
// the check of the secondary indexes. Damage inside a record's key bytes
// shows here.
bool primary_matches(Conversion& c, const uint8_t* rec, int16_t key_off, int16_t key_len) {
  isam::Engine& e = c.kv_engine;
  const uint16_t recno = isam::cursor_entry(e, KV_FILE, 0, c.walk.entry_key);
  if (recno == 0 || record_bit(c.named, recno)) return false;
  if (key_compare(c.walk.entry_key, rec + key_off, key_len) != 0) return false;
  set_record_bit(c.named, recno);
  OldWalk& w = c.walk;
  for (int16_t k = 1; k < isam::index_count(e, KV_FILE) && k <= OLD_SEC_INDEXES; ++k) {
    const uint32_t h = old_key_hash(rec + isam::key_offset(e, KV_FILE, k),
                                    static_cast<size_t>(isam::key_length(e, KV_FILE, k)));
    // The secondary walk met an entry for this record before the record
    // came: its key's hash waits in sec_hash (sec_note_entry).
    if (w.sec_notes && record_bit(w.sec_seen[k - 1], recno) && c.sec_hash[k - 1][recno] != h) w.sec_doubt = true;
    c.sec_hash[k - 1][recno] = h;
  }
  return true;
}

// ---- The secondary indexes, walked while the reader would wait ----------------
//
// The notes are the bits of the record numbers each index's entries name
// and, for each entry, its key's hash compared with its record's exactly as
// check_secondaries compares them: by whichever of the two walks comes to the
// record number second. Where the secondary entry comes first, its hash
// waits in sec_hash[k - 1][r] until the primary walk brings the record, which
// compares it and puts the record's own in its place; a record number no
// primary entry names keeps the entry's hash, which the check never looks at
// for such a number. So sec_hash ends as the primary walk alone leaves it.
//
// The notes cannot disturb the primary walk: both run on the reader thread,
// one step at a time. The secondary walk steps its own index block (its own
// cursor, path and node buffer) with its own key buffer; next_key touches
// the read-ahead's state only in the fields of a walk of keys alone
// (key_block and its counts) and in its scratch of gathered leaves, which a
// record walk uses only inside one fill; its gathers bring pages into the
// shared cache, which may cost the primary walk a read again but never
// changes what it reads. Every next_record clears the status stack first,
// so no code of a secondary step reaches the record handed over next.

// Where the walk of the secondary indexes stands when it is to go on.
bool sec_pending(const OldWalk& w) { return w.sec_notes && !w.sec_doubt && w.sec_index <= w.sec_count; }

// One entry of index k naming record r: a second entry for r, or one whose
// key is not its record's, is something the check would report.
void sec_note_entry(Conversion& c, int16_t k, uint16_t r, uint32_t h) {
  OldWalk& w = c.walk;
  uint8_t* seen = w.sec_seen[k - 1];
  if (record_bit(seen, r) || ++w.sec_entries[k - 1] > 2 * OLD_MOST_RECORDS) {
    w.sec_doubt = true;
    return;
  }
  set_record_bit(seen, r);
  if (record_bit(c.named, r)) {
    if (c.sec_hash[k - 1][r] != h) w.sec_doubt = true;
  } else {
    c.sec_hash[k - 1][r] = h;
  }
}

// Up to `steps` entries of the secondary walk, an index at a time (the
// read-ahead of a walk of keys follows one index block). A failed step, or
// an end other than END_OF_INDEX, ends the notes in doubt.
void sec_steps(Conversion& c, uint32_t steps) {
  isam::Engine& e = c.kv_engine;
  OldWalk& w = c.walk;
  for (uint32_t i = 0; i < steps && sec_pending(w); ++i) {
    const int16_t k = w.sec_index;
    if (!w.sec_started) {
      std::memset(w.sec_key, 0, sizeof w.sec_key);
      if (isam::position_cursor(e, KV_FILE, k, isam::POS_GE, w.sec_key) == 0) w.sec_doubt = true;
      w.sec_started = true;
      continue;
    }
    const uint16_t r = isam::next_key(e, KV_FILE, k, w.sec_key);
    if (r == 0) {
      if (isam::status_top(e) != isam::END_OF_INDEX) w.sec_doubt = true;
      ++w.sec_index;
      w.sec_started = false;
      continue;
    }
    sec_note_entry(c, k, r, old_key_hash(w.sec_key, static_cast<size_t>(isam::key_length(e, KV_FILE, k))));
  }
}

// One step of the walk into `rec`, on whichever thread walks.
OldStep walk_one(Conversion& c, uint8_t* rec, int16_t* status) {
  isam::Engine& e = c.kv_engine;
  if (!isam::next_record(e, KV_FILE, 0, rec)) {
    *status = isam::status_top(e);
    return OldStep::end;
  }
  ++c.walk.read;
  const int16_t key_off = isam::primary_key_offset(e, KV_FILE);
  const int16_t key_len = isam::key_length(e, KV_FILE, 0);
  if (isam::status_holds_error(e) || !in_order(c, rec, key_off, key_len) || !primary_matches(c, rec, key_off, key_len))
    return OldStep::damaged;
  return OldStep::record;
}

// Publishing: the word is stored, then the other side's wish looked at; the
// waiting side stores its wish, then looks at the word. Both in one total
// order (sequentially consistent), so that at least one sees the other's
// store and no wake-up is lost. A side waits for a good part of the ring
// (its wish: the count of the other's word it waits for), not for one
// entry, so that the threads do not wake each other for every batch.
void publish(std::atomic<uint32_t>& word, uint32_t value, const std::atomic<uint32_t>& other_wish) {
  word.store(value);
  const uint32_t wish = other_wish.load();
  if (wish != 0 && ((value & FLAG_BITS) != 0 || value >= wish)) host_word_wake(word);
}

// Waits until `until` holds of `word`, having told the other side that it
// waits for the count `wish`; returns the word's value then.
template <typename Until>
uint32_t wait_on(std::atomic<uint32_t>& word, std::atomic<uint32_t>& wish_word, uint32_t wish, Until until) {
  uint32_t v = word.load();
  while (!until(v)) {
    wish_word.store(wish);
    v = word.load();
    if (!until(v)) host_word_wait(word, v);
    wish_word.store(0);
    v = word.load();
  }
  return v;
}

void reader_main(void* arg) {
  Conversion& c = *static_cast<Conversion*>(arg);
  OldWalk& w = c.walk;
  uint32_t given = 0;
  uint32_t done = 0;  // main's count as last seen
  for (;;) {
    if (given - done == OLD_RING) {
      publish(w.given, given, w.main_wish);
      const uint32_t wish = given - OLD_RING + READER_RESUMES;
      const auto room = [wish](uint32_t v) { return (v & STOP_BIT) != 0 || v >= wish; };
      // The wait goes into the secondary walk while it lasts.
      while (sec_pending(w) && !room(done = w.done.load(std::memory_order_acquire))) sec_steps(c, OLD_SEC_STEPS);
      done = wait_on(w.done, w.reader_wish, wish, room);
    } else {
      done = w.done.load(std::memory_order_acquire);
    }
    if ((done & STOP_BIT) != 0) break;
    OldEntry& entry = w.ring[given % OLD_RING];
    entry.step = walk_one(c, entry.rec, &entry.status);
    ++given;
    if (entry.step != OldStep::record) {
      const bool whole = entry.step == OldStep::end && entry.status == isam::END_OF_INDEX;
      publish(w.given, given | LAST_BIT, w.main_wish);
      // The rest of the secondary walk while main drains the ring; after a
      // walk that did not end whole the check is not made.
      while (whole && sec_pending(w) && (w.done.load(std::memory_order_acquire) & STOP_BIT) == 0)
        sec_steps(c, OLD_SEC_STEPS);
      break;
    }
    if (given % OLD_BATCH == 0) publish(w.given, given, w.main_wish);
  }
  w.reader_ended.store(1);
}

bool walk_threaded(const Conversion& c) {
  if (g_mode == OldWalkMode::threaded_always) return true;
  if (g_mode == OldWalkMode::inline_only) return false;
  // Under a fault plan the Nth read must be the same read each run, and in
  // the same place among the writes: the reader's reads would fall among
  // the main thread's as the threads happen to run.
  return !dos_calls_counted() && c.kv_records >= OLD_THREAD_FROM;
}

}  // namespace

void old_walk_set_mode(OldWalkMode mode) { g_mode = mode; }

bool old_walk_last_threaded() { return g_last_threaded; }

uint32_t old_key_hash(const uint8_t* key, size_t len) {
  uint64_t h = 0x9E3779B97F4A7C15u ^ len;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, key + i, sizeof w);
    h = (h ^ w) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  for (; i < len; ++i) h = (h ^ key[i]) * 0x100000001B3u;
  h ^= h >> 29;
  return static_cast<uint32_t>(h);
}

void old_walk_begin(Conversion& c) {
  OldWalk& w = c.walk;
  w.threaded = false;
  w.thread = -1;
  w.read = 0;
  w.end_status = 0;
  w.taken = w.seen = 0;
  w.last_taken = false;
  w.sec_notes = w.sec_doubt = w.sec_started = false;
  w.sec_index = 1;
  w.sec_count = static_cast<int16_t>(isam::index_count(c.kv_engine, KV_FILE) - 1);
  if (w.sec_count > OLD_SEC_INDEXES) w.sec_count = OLD_SEC_INDEXES;
  if (w.sec_count < 0) w.sec_count = 0;
  std::memset(w.sec_entries, 0, sizeof w.sec_entries);
  w.given.store(0);
  w.done.store(0);
  w.main_wish.store(0);
  w.reader_wish.store(0);
  w.reader_ended.store(0);
  std::memset(c.kv_actrec, 0, sizeof c.kv_actrec);
  isam::position_cursor(c.kv_engine, KV_FILE, 0, isam::POS_GE, c.kv_actrec);
  g_last_threaded = false;
  if (!walk_threaded(c)) return;
  std::memset(w.sec_seen, 0, sizeof w.sec_seen);
  w.sec_notes = true;
  w.thread = host_thread_start(reader_main, &c, g_reader_stack, sizeof g_reader_stack);
  w.threaded = w.thread >= 0;
  g_last_threaded = w.threaded;
}

OldStep old_walk_next(Conversion& c, const uint8_t** rec) {
  OldWalk& w = c.walk;
  if (!w.threaded) {
    *rec = c.kv_actrec;
    return walk_one(c, c.kv_actrec, &w.end_status);
  }
  // The entry handed out last is done with.
  if (w.taken % OLD_BATCH == 0 || w.taken == w.seen) publish(w.done, w.taken, w.reader_wish);
  if (w.taken == w.seen) {
    const uint32_t wish = w.taken + MAIN_RESUMES;
    const uint32_t v = wait_on(w.given, w.main_wish, wish, [wish](uint32_t g) { return (g & LAST_BIT) != 0 || g >= wish; });
    w.seen = v & ~LAST_BIT;
  }
  const OldEntry& entry = w.ring[w.taken % OLD_RING];
  ++w.taken;
  *rec = entry.rec;
  if (entry.step == OldStep::end) w.end_status = entry.status;
  if (entry.step != OldStep::record) w.last_taken = true;
  return entry.step;
}

int16_t old_walk_status(const Conversion& c) { return c.walk.end_status; }

void old_walk_end(Conversion& c) {
  OldWalk& w = c.walk;
  if (w.thread < 0) return;
  // Past the walk's last entry the reader no longer waits for room: it
  // finishes the secondary walk, a bounded one, and ends.
  if (!w.last_taken) {
    w.done.fetch_or(STOP_BIT);
    host_word_wake(w.done);  // where it waits for room
  }
  host_thread_join(w.thread);
  w.thread = -1;
}

// With no doubt noted, each index's walk ended with END_OF_INDEX after at
// most 2 x OLD_MOST_RECORDS entries, no record number was named twice, and each
// entry's key hash matched its record's; if besides that the numbers the
// entries named are exactly those the primary walk read (`named`), each
// record read has exactly one entry, with its own key's hash, and no entry
// names any other record: the check would step through the same entries
// (the file unchanged, which kv_changed looks at after either way), find
// each one its record's, none repeated, as many as were read, and write no
// line. What it proves no more than the check itself: keys are compared by
// their 32-bit hashes, as the check compares them.
bool old_walk_secondaries_sound(const Conversion& c) {
  const OldWalk& w = c.walk;
  if (!w.threaded || w.thread >= 0 || !w.sec_notes || w.sec_doubt || w.sec_index != w.sec_count + 1) return false;
  for (int16_t k = 1; k <= w.sec_count; ++k) {
    if (w.sec_entries[k - 1] != c.n_read) return false;
    if (std::memcmp(w.sec_seen[k - 1], c.named, sizeof w.sec_seen[k - 1]) != 0) return false;
  }
  return true;
}
