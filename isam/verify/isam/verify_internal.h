// The verifier's own working state and the helpers its two halves share: the
// tree and page checks (verify_tree.cpp) and the data file and record checks
// (verify_records.cpp). Known to the verifier's files alone.
//
// The state is one static record of fixed size: bitmaps over every node
// number (32768) and every slot number (65536), a stack of node pages for the
// walk, and one record buffer; beside it, static tables the checks fill
// before they read them (the primary entries' keys by slot, the secondary
// keys' hashes) and the read buffers. Nothing is allocated.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "isam/bitmap.h"
#include "isam/layout.h"
#include "isam/le.h"
#include "isam/page_reader.h"
#include "isam/report_line.h"
#include "isam/tree_walk.h"
#include "isam/verify.h"

namespace isam::verify_impl {

using namespace isam::format;

constexpr int PATH_CAP = 600;
constexpr int LABEL_CAP = PATH_CAP + 8;
constexpr int LINE_CAP = 1400;

constexpr const char* const* EXT = PART_EXT;

// One window on the data file (verify_reads.cpp): the bytes [start, start +
// len) held, and the offset of the stream's last read; used = 0: unused.
constexpr int STREAMS = 4;
struct Stream {
  uint32_t start, len, last, used;
};

struct Index {
  int16_t handle;
  bool walkable;     // header values allow a walk of the tree
  bool key_in_record;  // the key lies inside the record: records can be compared
  char label[LABEL_CAP];  // the path tried: directory text, base name, extension
  verify_index_info info;
};

enum class Mode { check, visit };

struct State {
  verify_report_fn report;
  void* ctx;
  int32_t problems;
  Mode mode;
  char base[PATH_CAP];  // directory text followed by the base name
  bool base_ok;
  Index ix[3];
  int n_index;          // index files that belong to the file (1 + secondaries)
  // data file
  int16_t dat_handle;
  char dat_label[LABEL_CAP];
  verify_data_info dat;
  bool dat_ok;          // slots can be read and judged
  int32_t record_len, pkey_off, pkey_len;
  bool primary_walked;
  // Every node of the primary tree was reached and read: only then is a slot
  // that no primary entry names known to be one (and not a record in a branch
  // that could not be walked, whose fault is the index's alone).
  bool primary_complete;
  bool walk_complete;   // the last walk reached every node it was sent to
  // walk
  Bitmap<MAX_NODES> in_tree, on_free;
  Bitmap<MAX_SLOTS> slot_used, slot_free, slot_seen;
  WalkFrame stack[WALK_LEVELS];
  int32_t leaf_depth;
  int32_t deepest;      // most levels met on any branch of the walk
  bool have_prev;
  uint8_t prev_key[MAX_KEY];
  uint16_t prev_recno;
  uint8_t record[MAX_RECORD];
  uint8_t page[PAGE];
  verify_entry_fn user_fn;
  // The reads (verify_reads.cpp): the index file held whole, if any, in
  // hold_buf (hold_room), and the windows on the data file.
  uint8_t* hold_buf;
  bool hold_set;
  int16_t hold_handle;
  uint32_t hold_len;    // bytes of it held; reads past them go to the host
  Stream streams[STREAMS];  // the windows on the data file
  uint32_t tick;            // counts record reads, for the streams' age
  // Secondary k's key of each slot read by the primary walk, hashed (k - 1).
  Bitmap<MAX_SLOTS> hashed[2];
  // The entries of index visit_k that visit_entry holds until visit_flush.
  int32_t visit_n, visit_k;
  // Problems are kept, not told: only the first one's line, in `first`
  // (the caller tells it once the parts of a check are put together).
  bool first_only;
  bool has_first;
  char first[LINE_CAP];
  // The secondary entries are noted for a judgement after the primary
  // checks (note_secondary_entry) rather than judged as they come.
  bool deferred;
  bool undecided;       // a noted entry needs the judgement one at a time
  // The noted entries' key hashes, each times its slot's weight
  // (slot_weight), summed: one word where a table by slot would cost half
  // a megabyte while the other walks fill theirs.
  uint64_t noted_sum;
};

// The hashes noted by the primary walk, by secondary index and slot; valid
// where `hashed` says so (kept apart from State, which each check clears).
extern uint64_t sec_key_hash[2][65536];
// A 64-bit hash of n key bytes. Inline: the records' reading hashes every
// slot's secondary keys.
[[gnu::always_inline]] inline uint64_t key_hash(const uint8_t* key, int32_t n) {
  uint64_t h = 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(n);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, key + i, sizeof w);
    h = (h ^ w) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  for (; i < n; ++i) h = (h ^ key[i]) * 0x100000001B3u;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  return h ^ (h >> 29);
}
// The order of two keys of n bytes, as memcmp gives it (unsigned bytes):
// below, at or above 0. Keys of 8 to 16 bytes (the account file's are 8
// and 9) are compared as two big-endian words, the second overlapping the
// first where they are shorter than 16, in place of a call per entry.
inline int key_order(const uint8_t* a, const uint8_t* b, int32_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n >= 8 && n <= 16) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    if (x == y) {
      memcpy(&x, a + n - 8, 8);
      memcpy(&y, b + n - 8, 8);
    }
    if (x == y) return 0;
    return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
#endif
  return memcmp(a, b, static_cast<size_t>(n));
}
// Copies a key of n bytes; 8, the account file's primary key, without a call.
inline void key_copy(uint8_t* to, const uint8_t* from, int32_t n) {
  if (n == 8) memcpy(to, from, 8);
  else memcpy(to, from, static_cast<size_t>(n));
}
// An odd multiplier of its own for each slot: a sum of hashes so weighted
// changes whenever any one hash in it does, since an odd number times a
// non-zero difference is never 0 modulo 2^64.
inline uint64_t slot_weight(uint32_t slot) { return (slot * 0x9E3779B97F4A7C15u) | 1u; }

// Counts one problem and hands its line to the caller's report.
__attribute__((format(printf, 2, 3))) void problem(State& g, const char* fmt, ...);
// The problem of a file that cannot be opened, with the host path tried or
// why there was none.
void open_failed(State& g, const char* label, const char* path);
// Lower-case hex of n bytes (n <= MAX_KEY) into out, which holds 2 * MAX_KEY + 1.
const char* hex(const State& g, const uint8_t* p, int32_t n, char* out);
// The base path followed by `ext` into out (PATH_CAP); false when it does not fit.
bool make_path(const State& g, const char* ext, char* out);
// Node `node` of index x whole into buf; false when it lies beyond the file or comes short
// (verify_reads.cpp).
bool read_page(State& g, const Index& x, int32_t node, uint8_t* buf);
// Node `node` of index x whole: where g holds the file, or else read into
// buf; null when it lies beyond the file or comes short. What it points at
// stays as it is while g walks x.
const uint8_t* page_bytes(State& g, const Index& x, int32_t node, uint8_t* buf);
// One of the two rooms an index file is held whole in: 0 for the caller's
// state, 1 for a walk on a thread of its own beside it.
uint8_t* hold_room(int which);
// Tells the observer, if any, the n bytes at `off` of the file `label` that
// buf holds (nothing for n = 0).
void tell_data_span(const char* label, const uint8_t* buf, uint32_t off, uint32_t n);
// Slot `slot` of the data file whole into g.record; false when it cannot be.
bool read_record(State& g, uint32_t slot);

// Hands each run i..j of numbers within lo..hi that are marked to emit;
// bits(w) gives the marks of numbers 64w .. 64w + 63 (bit n for 64w + n).
// Whole words of marks are skipped or taken at once.
template <typename Bits, typename Emit>
void report_runs(int32_t lo, int32_t hi, Bits bits, Emit emit) {
  auto word = [&bits](int32_t i) { return bits(static_cast<uint32_t>(i) >> 6); };
  auto on = [&word](int32_t i) { return (word(i) >> (i & 63) & 1) != 0; };
  int32_t i = lo;
  while (i <= hi) {
    if ((i & 63) == 0 && i + 63 <= hi && word(i) == 0) {
      i += 64;
      continue;
    }
    if (!on(i)) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j + 1 <= hi) {
      if (((j + 1) & 63) == 0 && j + 64 <= hi && word(j + 1) == ~uint64_t{0}) j += 64;
      else if (on(j + 1)) ++j;
      else break;
    }
    emit(i, j);
    i = j + 1;
  }
}

// ---- the tree and its pages (verify_tree.cpp) --------------------------------
// Opens index k and reads its header into its info.
void open_index(State& g, int k);
// Judges the B-tree fields of one header; sets `walkable`.
void check_tree_header(State& g, int k);
// Walks index k in key order from its root, handing each entry to the record
// checks (or to the caller's walk).
void walk_tree(State& g, int k);
// walk_tree, then the free-node list and the nodes that belong to neither.
void check_index(State& g, int k);

// ---- the data file and the records against the indexes (verify_records.cpp) --
// Judges the fields of the primary header that describe the whole file.
void check_primary_header(State& g);
void check_secondary_header(State& g, int k);
// Opens the data file and judges its header.
void open_data(State& g);
void walk_free_chain(State& g);
// One entry (key, record number) met by the walk of index k: judged against
// the slot it names, or handed with its record to the caller's walk.
void entry_against_records(State& g, int k, const uint8_t* key, uint16_t recno);
void visit_entry(State& g, int k, const uint8_t* key, uint16_t recno);
// Hands on the entries visit_entry holds, with their records read in slot order.
void visit_flush(State& g);
// Every slot a primary entry names, in slot order: read whole, and holding
// the entry's key; notes the secondary keys' hashes.
void check_primary_records(State& g);
// What the reading of the records on threads of their own needs of a file,
// copied from the caller's state before it starts, and how far it got. The
// file is read in transfers that each reader takes in turn from `next`;
// the observer is told them in file order (`told`).
constexpr int GATHERERS = 3;  // the second thread, the third, the caller
struct Gather {
  int16_t handle;
  char label[LABEL_CAP];
  int32_t record_len, pkey_off, pkey_len;
  bool sec_on[2];  // secondary k + 1's key lies in the record: hashed
  int32_t sec_off[2], sec_len[2];
  uint32_t want;     // bytes from the file's start: every slot handed out that lies whole in it
  std::atomic<uint32_t> next;  // the first transfer no reader has taken
  std::atomic<uint32_t> told;  // transfers told to the observer, from the first
  std::atomic<uint32_t> sleepers;  // readers asleep until `told` changes
  // The end of the bytes that arrived before the first transfer that came
  // short, want when none did; final once every reader has returned.
  std::atomic<uint32_t> arrived;
};
// Fills r from g, whose data file is open and judged.
void gather_from(const State& g, Gather& r);
// Reads transfers of r's data file not yet taken, until none is left, into
// reader `who`'s buffer (0 .. GATHERERS - 1, one thread each), and notes
// each slot's primary key and secondary keys' hashes; touches nothing of a
// State, so that it may run beside the walks of the indexes.
void gather_records(Gather& r, int who);
// check_primary_records from what gather_records noted, with the same
// problems in the same order; false, with nothing judged, when not every
// byte arrived (check_primary_records then reads the slots itself).
bool judge_gathered_records(State& g, const Gather& r);
// Slots handed out that are neither in use nor free.
void check_slots_left_over(State& g);
// Records in use that lack their entry in secondary index k.
void check_secondary_complete(State& g, int k);
// Whether the entries a deferred walk `w` of secondary index k noted are
// judged sound against g's primary checks all at once: each names a slot
// handed out and in use, no slot twice, with the hash of the key the record
// holds. Then the judgement one entry at a time would find no problem.
bool noted_entries_sound(const State& g, const State& w, int k);

}  // namespace isam::verify_impl
