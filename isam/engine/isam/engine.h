// The engine's state: every table and work area of the indexed file engine
// in one plain record, which lives inside the caller's Engine object
// (isam/isam.h). Only the engine's own files see its layout; callers hold
// the Engine, whose size and alignment bound this record.
#pragma once

#include <cstdint>
#include <new>

#include "isam/cache_tables.h"
#include "isam/isam.h"

namespace isam {

constexpr int NODE_SIZE = 512;    // one index page
constexpr int HEADER_SIZE = 40;   // the index_header at the start of page 0
constexpr int STATUS_CAP = 7;     // codes one operation can leave
constexpr int MAX_ENTRY_LEN = MAX_KEY_LEN + 4;
constexpr int16_t DEFAULT_REMEMBERED_DEPTH = 3;  // EngineState::remembered_depth

// Deepest tree the engine can build. Every node but the root keeps at least
// m - 1 entries (m >= 7 for 30-byte keys), so a tree of depth d needs at least
// 1 + 2 * (1 + 7 + ... + 7^(d-2)) nodes: 5,603 for six levels, 39,217 for seven,
// which is beyond node number 32767. Six levels are therefore reachable; the
// path keeps two more so that a damaged file is caught by a bound, not by luck.
constexpr int PATH_LEVELS = 8;

// A path is at most a directory text, a base name and an extension.
constexpr int PATH_CAP = DIR_MAX_LEN + NAME_MAX_LEN + 4 + 1;

// Free-space counts: one per drive letter (entries 1..26), and one per host
// file system for the files named without a drive letter (entries from
// DRIVE_COUNT on), each known by the file system's device number. At most six
// files are open, so six host entries always leave one for a new file system;
// entry 0 serves a file system that cannot be told.
constexpr int HOST_FS_COUNT = FILE_COUNT;
constexpr int SPACE_COUNT = DRIVE_COUNT + HOST_FS_COUNT;

struct PathEntry {
  int16_t node;  // node number at this level
  int16_t pos;   // -1 before entry 0, k on entry k, count past the last
};

struct IndexBlock {
  uint8_t header[HEADER_SIZE];  // the index_header bytes exactly as on disk
  int16_t in_use;
  int16_t handle;
  uint8_t* node_buf;            // this block's own node buffer
  PathEntry path[PATH_LEVELS];  // the cursor: root at level 0
  int16_t level;                // top of the path; -1 = no cursor yet
  int16_t walk_end;             // WALK_NONE, WALK_END, WALK_START
  int16_t file_no;              // file_slot that owns the block
  // The header as the file held it at open, and whether this run wrote the
  // header since: a close writes it back only after a change of this run's.
  uint8_t header_at_open[HEADER_SIZE];
  int16_t header_written;
  // Deepest levels of the last search's path above its end whose entry at
  // pos (low) and pos + 1 (high) bound the subtree taken; -1 none.
  int16_t low_level, high_level;
  // Levels of the tree as the last search that came to a leaf found them; 0
  // none yet since the open.
  int16_t depth;
  // A leaf that insertions went to at one of its ends (keys added in order),
  // with copies of the entries that bound its subtree: an insertion strictly
  // between them belongs to that leaf and needs no search from the root. Any
  // other change of the tree's nodes forgets it (0).
  int16_t finger;
  // Insertions in a row whose keys fell outside the finger's bounds, at most
  // FINGER_PATIENCE: keys in no order (a secondary key) stop trying it.
  int16_t finger_misses;
  uint8_t finger_bounds;  // bit 0: finger_low holds a bound, bit 1: finger_high
  uint8_t finger_low[MAX_ENTRY_LEN];
  uint8_t finger_high[MAX_ENTRY_LEN];
};

// The group fingers (isam/group_finger.h), shared by the index blocks: two
// ways in each set chosen by the block and the key bytes. A finger's tag
// names its block and leaf (0: none). It holds while its generation is its
// block's (a block forgets all its fingers by moving on to the next) and its
// stamp is that of its leaf's number: writing a node whole moves the stamp
// of its number (numbers share a stamp modulo NODE_STAMPS, so a write may
// drop a finger it did not need to). These are set up with the engine; the
// fingers' bounds are read only behind a tag that holds.
constexpr int GROUP_SETS = 512;
constexpr int GROUP_WAYS = 2;
constexpr int GROUP_FINGER_COUNT = GROUP_SETS * GROUP_WAYS;
constexpr int NODE_STAMPS = 8192;

struct GroupTags {
  int32_t tag[GROUP_FINGER_COUNT];  // (block + 1) << 16 | leaf, or 0
  uint64_t victim[GROUP_SETS / 64]; // per set, the way the next finger kept there replaces
  uint32_t gen[BLOCK_COUNT];
  uint32_t stamp[NODE_STAMPS];
};

// The run fingers (isam/run_finger.h): leaves that interleaved runs of
// ascending keys go on to, in `order` by block and then by the low bound of
// their subtree (their subtrees never overlap), so that one halving finds the
// finger a key can belong to. A finger holds as a group finger does: its
// block's generation, its leaf's stamp. Slots below `fresh` have been used;
// `spare` holds those given back. `seen` and `hits` count the block's looks
// round; `resting` is the insertions for which the block does not look.
constexpr int RUN_FINGER_COUNT = 512;

struct RunTags {
  int16_t order[RUN_FINGER_COUNT];
  // Beside each place of `order`, what the halving compares first: the block
  // and whether the range has a low bound (block * 2 + 1 if so), and the low
  // bound's first eight key bytes as a number that orders as they do.
  int16_t order_block[RUN_FINGER_COUNT];
  uint64_t order_head[RUN_FINGER_COUNT];
  int16_t spare[RUN_FINGER_COUNT];
  int16_t n, n_spare, fresh, hand;
  int16_t seen[BLOCK_COUNT], hits[BLOCK_COUNT], resting[BLOCK_COUNT];
};

struct RunFinger {
  uint32_t gen;
  uint32_t stamp;
  int16_t block;
  int16_t leaf;
  int16_t next_at;  // where in the leaf the next key is looked for first
  uint8_t bounds;  // bit 0: low holds a bound, bit 1: high
  uint8_t low[MAX_ENTRY_LEN];
  uint8_t high[MAX_ENTRY_LEN];
};

struct GroupFinger {
  uint32_t gen;
  uint32_t stamp;
  int16_t next_at;  // where in the leaf the key's next entry is looked for first
  uint8_t bounds;  // bit 0: low holds a bound, bit 1: high
  uint8_t low[MAX_ENTRY_LEN];
  uint8_t high[MAX_ENTRY_LEN];
};

// The data file's header, decoded (isam/data_file.h has its layout).
struct DatHeader {
  uint16_t next_new;
  uint16_t free_head;
  uint16_t grow_count;
};

struct FileSlot {
  char name[NAME_MAX_LEN + 1];
  char dir[DIR_MAX_LEN + 1];
  int16_t drive;
  int16_t space;  // the drive_free entry its files charge
  int16_t dat_handle;
  int16_t is_open;
  int16_t record_len;  // 0 = keys only, no data file
  int16_t key_offset;
  int16_t key_len;
  int16_t primary_block;
  int16_t n_secondary;
  int16_t secondary_block[2];
  int16_t grown;
  int16_t read_only;  // opened with OPEN_READ_ONLY: nothing is written to it
  // Each part as it stood at open (the index files in index order, then the
  // data file): its size and its host modification stamp; and the data
  // file's header. file_changed compares them with what the host holds now.
  int32_t part_size[4];
  int64_t part_stamp[4];
  uint8_t dat_header[6];
  // The data file's header while the cache follows the file: every add and
  // delete reads and changes it, and reading and writing its six bytes in
  // the file's first page each time was a cost of its own. It goes into the
  // file where its bytes must be on the host (close, the write-back of
  // set_cache_pages, reopen_grown). `dat_known`: held here, read while the
  // cache follows the file (or set since); `dat_changed`: changed since it
  // last went into the file.
  DatHeader dat;
  int16_t dat_known;
  int16_t dat_changed;
};

struct EngineState {
  EngineState() = default;
  EngineState(const EngineState&) = delete;             // node_buf points into this object
  EngineState& operator=(const EngineState&) = delete;

  FileSlot file_slot[FILE_COUNT];
  IndexBlock index_block[BLOCK_COUNT];
  uint8_t node_buffers[BLOCK_COUNT][NODE_SIZE];
  uint16_t slot_limit[FILE_COUNT];
  int16_t auto_reopen;
  int16_t create_new;  // create_file makes every file new, never over what is there
  // Levels an index needs before its insertions look for the leaf a key's
  // group or run went to last (isam/group_finger.h, isam/run_finger.h): in a
  // tree of one or two levels a search from the root costs no more than a
  // look there, and the keeping would be paid for nothing.
  int16_t remembered_depth;
  int32_t drive_free[SPACE_COUNT];
  uint64_t host_fs[HOST_FS_COUNT];  // device number of each host entry, 0 = none yet
  uint8_t record_scratch[MAX_RECORD_LEN];
  uint16_t cur_recno;
  int16_t status_stack[STATUS_CAP + 1];
  int16_t status_depth;

  // Work areas of insertion.
  uint8_t pending_entry[MAX_ENTRY_LEN];
  uint8_t split_left[NODE_SIZE];
  uint8_t split_right[NODE_SIZE];
  // Scratch page for free-node reads; also used by key deletion.
  uint8_t spare_buf[NODE_SIZE];
  // Work areas of key deletion: sibling and parent of the node being repaired.
  uint8_t sibling_buf[NODE_SIZE];
  uint8_t parent_buf[NODE_SIZE];
  int16_t cur_node, sib_node, par_node;

  char path_text[PATH_CAP];  // the one path being formed

  GroupTags group;
  RunTags runs;

  // Large tables last: engine_init sets their bookkeeping but never touches
  // the page and record bytes, so memory the run does not use stays untouched.
  ReadWindow window;
  PageCache cache;
  GroupFinger group_finger[GROUP_FINGER_COUNT];
  RunFinger run_finger[RUN_FINGER_COUNT];
};

// The caller's Engine holds the state in its storage; a change of the tables
// that outgrows it must raise ENGINE_SIZE.
static_assert(sizeof(EngineState) <= ENGINE_SIZE, "the engine's tables outgrow isam::Engine");
static_assert(alignof(EngineState) <= ENGINE_ALIGN, "the engine's tables need a stricter alignment than isam::Engine");

struct EngineAccess {
  static EngineState& of(Engine& e) { return *std::launder(reinterpret_cast<EngineState*>(e.storage_)); }
  static const EngineState& of(const Engine& e) {
    return *std::launder(reinterpret_cast<const EngineState*>(e.storage_));
  }
};

// The state inside a caller's Engine.
inline EngineState& state(Engine& e) { return EngineAccess::of(e); }
inline const EngineState& state(const Engine& e) { return EngineAccess::of(e); }

}  // namespace isam
