// The walk of the old account file through its primary index: each record
// read, checked as the walk reads it (ascending keys, the record's key that
// of the entry leading to it, no record named twice) and handed to the
// conversion in walk order. A large file is walked on a thread of its own
// with an engine of its own (Conversion::kv_engine), so that reading the
// old file overlaps adding to the new one; the records cross over through
// a ring in static storage. Otherwise, and whenever a fault plan counts the
// file layer's calls, the same steps run inline on the main thread, in the
// order they always had. The reader also walks the old secondary indexes
// while it would wait for room in the ring, and notes what the check of
// those indexes needs (old_walk_secondaries_sound).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "isam/isam.h"
#include "records/actrec.h"

struct Conversion;

// What the walk gives the conversion next.
enum class OldStep : uint8_t {
  record,   // the next sound record
  damaged,  // a record was read, but the read failed, it came out of key order
            // or its key is not its entry's: a damaged old file
  end,      // the walk found no further entry; old_walk_status tells why
};

// Record numbers are 16-bit: no sound file holds more records than this.
constexpr uint32_t OLD_MOST_RECORDS = 65534;

// Bit n of a table with a bit per record number (Conversion's named and
// matched, the secondary walk's notes).
inline bool record_bit(const uint8_t* bits, uint16_t n) { return (bits[n >> 3] >> (n & 7)) & 1; }
inline void set_record_bit(uint8_t* bits, uint16_t n) {
  bits[n >> 3] = static_cast<uint8_t>(bits[n >> 3] | (1 << (n & 7)));
}

// Records in hand between the reader and the main thread, and how many
// each side takes or gives before telling the other: the hand-over costs a
// shared store every OLD_BATCH records, and a wake-up only for a side
// that waits.
constexpr uint32_t OLD_RING = 2048;
constexpr uint32_t OLD_BATCH = 32;
// Old files of fewer records than this are walked inline: interleaved
// runs with the thread and without it came out the same within the noise
// (1.00, 1.03, 0.99, 1.01, 0.98 at 1,000, 1,500, 2,000, 3,000 and 4,096
// records) and 0.93 at 8,192; inline keeps the small runs as they were.
constexpr int32_t OLD_THREAD_FROM = 4096;
// Entries of a secondary index the reader steps through between two looks
// at the ring while it is full: a few microseconds, next to the millisecond
// main takes to drain half the ring.
constexpr uint32_t OLD_SEC_STEPS = 256;
// Secondary indexes the conversion compares with the records.
constexpr int16_t OLD_SEC_INDEXES = 2;

// Each part of the walk's state that one thread writes while the other
// works, on cache lines of its own: a line both threads write moves
// between their cores at every write.
constexpr size_t LINE = 64;

// The entries themselves are packed: the reader fills them far ahead of
// the main thread, so that the two meet on a line only where the ring
// runs full or empty.
struct OldEntry {
  uint8_t rec[kv_actrec::SIZE];
  OldStep step;
  int16_t status;  // for OldStep::end: the engine's status_top
};

// The walk's state, in the run's Conversion.
struct OldWalk {
  // The main thread's.
  bool threaded;  // the walk began on the reader thread
  int thread;     // the reader's host_thread number while it is not yet joined; -1 none
  int16_t end_status;
  bool last_taken;  // the walk's last entry was taken
  uint32_t taken;  // entries taken
  uint32_t seen;   // the reader's count as last seen
  // The walking thread's: records next_record delivered, the key of the
  // last, and the key of the entry the cursor stands on.
  alignas(LINE) uint32_t read;
  uint8_t last_key[isam::MAX_KEY_LEN];
  uint8_t entry_key[isam::MAX_KEY_LEN];
  // The reader's walk of the secondary indexes, one after the other, with a
  // key buffer of its own; main reads these only after the join. `sec_seen`
  // has a bit for each record number an entry of the index named.
  bool sec_notes;   // taken on this walk (the reader's walk alone takes them)
  bool sec_doubt;   // something the check would report, or the walk failed
  bool sec_started; // the cursor of index sec_index is placed
  int16_t sec_count;  // indexes to walk
  int16_t sec_index;  // the one walked now (1 ..), sec_count + 1 when all are done
  uint32_t sec_entries[OLD_SEC_INDEXES];
  uint8_t sec_key[isam::MAX_KEY_LEN];
  uint8_t sec_seen[OLD_SEC_INDEXES][65536 / 8];
  // The reader publishes `given` (entries filled, a flag with the last);
  // main publishes `done` (entries it is finished with, a flag when it wants
  // the reader gone). Before sleeping on the other's word each side sets
  // its wish, the count it waits for, so that the other wakes it only when
  // that count is reached (0: it does not wait).
  alignas(LINE) std::atomic<uint32_t> given;
  std::atomic<uint32_t> main_wish;
  alignas(LINE) std::atomic<uint32_t> done;
  std::atomic<uint32_t> reader_wish;
  alignas(LINE) std::atomic<uint32_t> reader_ended;  // the reader's last act, for the tests
  OldEntry ring[OLD_RING];
};

// Who walks: by the file's size (the default), always inline, or always on
// the reader thread (also under a fault plan: for tests that compare the two
// ways). Tests only; every run starts with automatic.
enum class OldWalkMode : uint8_t { automatic, inline_only, threaded_always };
void old_walk_set_mode(OldWalkMode mode);
// Whether the last walk begun ran on the reader thread (for the tests).
bool old_walk_last_threaded();

// Places the cursor before the old file's first entry and starts the reader
// when the walk is to be threaded (c.kv_records tells the file's size), or
// sets up the inline walk when it is not or no thread can be had.
void old_walk_begin(Conversion& c);

// The next step of the walk; *rec then points at the record (for record and
// damaged), valid until the next call.
OldStep old_walk_next(Conversion& c, const uint8_t** rec);

// Why the walk ended: status_top of the old engine at its last next_record
// (END_OF_INDEX for a walk to the end). Meaningful after OldStep::end.
int16_t old_walk_status(const Conversion& c);

// Stops the reader at its next record (or its next steps through a
// secondary index), wakes it where it waits for room, and joins it; once main
// took the walk's last entry the reader is left to finish its walk of the
// secondary indexes first. From here on the old engine and the old file's handles are
// the main thread's alone. Nothing for an inline walk, and safe to call
// twice. Not for signal handlers: the program's rescue there leaves the
// reader to end with the process.
void old_walk_end(Conversion& c);

// Whether the notes the reader took of the secondary indexes show that
// check_secondaries (accounts.cpp) would report nothing and find each index
// whole: false whenever the walk was inline, the notes are not complete or
// anything in them is in doubt. For after a walk that came to the end of the
// primary index and was joined.
bool old_walk_secondaries_sound(const Conversion& c);

// Eight bytes at a time, then byte by byte; the values are only compared
// within one run.
uint32_t old_key_hash(const uint8_t* key, size_t len);
