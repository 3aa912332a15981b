// The tables of the engine's page cache and of the read-ahead of walks: plain
// records inside the engine's state (isam/engine.h), operated on by
// file_io.cpp and read_ahead.cpp.
#pragma once

#include <cstdint>

#include "isam/isam.h"

namespace isam {

constexpr int CACHE_PAGE = 512;          // one index page, one data file block
constexpr int CACHE_HASH = 8192;         // buckets of the page map (a power of two)
constexpr int CACHE_FILES = 32;          // open files the cache follows at once
constexpr int RUN_PAGES = 127;           // one host transfer: at most 65,024 bytes
constexpr int RECENT = 256;              // pages each file remembers without the map
constexpr int HANDLE_MAP = 64;           // handles below this find their CacheFile in one look
constexpr uint32_t RESERVE_STEP = 1048576; // disk space set aside ahead of a growing file

struct CacheFile {
  int16_t handle;      // -1: entry free
  uint8_t failed;      // a deferred write of this file did not reach the host
  uint32_t size;       // the file's size, cached writes counted
  uint32_t disk_size;  // what the host holds
  uint32_t reserved;   // disk space is set aside up to here
  uint32_t read_at;    // page where the last read of part of a page ended
  // Of the pages a miss brought in beside the one asked for, those used
  // before the clock took them and those it took unused (halved now and
  // then, so that they follow how the file is read now).
  uint16_t beside_used;
  uint16_t beside_unused;
  uint16_t misses;  // misses that brought in pages beside, counted round
  // Made by this handle, which writes its first pages and closes: nothing is
  // reserved ahead of it, as nothing would use it before the close gave it
  // back, and a full disk fails that close.
  uint8_t made;
};

struct CachePage {
  int16_t file;    // CacheFile index; -1: page free
  uint8_t dirty;   // newer than the host's copy
  uint8_t sound;   // checked as a node since it was last loaded or written
  uint8_t ref;     // used since the clock hand last passed
  uint8_t beside;  // brought in beside the page a miss asked for, not used since
  uint32_t block;  // page number within the file
  int32_t next;    // next page in the same bucket, -1 at the end
};

struct PageCache {
  int32_t limit;  // pages in use; 0: every transfer goes to the host at once
  int32_t hand;   // the clock hand
  int16_t last;   // the CacheFile found last
  int8_t of_handle[HANDLE_MAP];  // CacheFile of each small handle, -1 none
  int32_t ready;  // pages whose bookkeeping is set up (those beyond were never used)
  int32_t held;   // pages that hold a page of a file
  // The read-ahead's one word from the cache (read_ahead.cpp): the handle whose
  // records the window holds, and whether that file was written or closed
  // since, which makes them possibly older than the file.
  int16_t watched;          // -1 none
  uint8_t watched_changed;
  // Between io_hold_releases and io_end_releases the closes leave their
  // files' unused reservations to be given back together.
  uint8_t releases_held;
  int32_t head[CACHE_HASH];
  CachePage page[CACHE_PAGES];
  CacheFile file[CACHE_FILES];
  // Pages of each file found lately, by page number % RECENT (may be stale).
  // Apart from the entries above, which engine_init marks free one by one: a
  // page or two of them, and only the files a run follows touch these.
  int32_t recent[CACHE_FILES][RECENT];
  int32_t order[CACHE_PAGES];           // scratch: pages of one file in block order
  // One load transfer; also the read-ahead's read of records in slot order
  // (read_ahead.cpp), which no load comes between: one buffer's pages
  // touched rather than two.
  uint8_t load[RUN_PAGES * CACHE_PAGE];
  uint8_t data[CACHE_PAGES][CACHE_PAGE];
};

// Records of the next entries of a walk, read ahead in slot order.
constexpr int WINDOW_RECORDS = 16384;
constexpr int32_t WINDOW_BYTES = 2304 * 1024;
constexpr int WINDOW_FIRST = 256;  // records of the first window of a walk; the next take 64 times more
constexpr int WINDOW_STREAK = 16;  // forward steps in a row before a walk reads ahead
constexpr int WINDOW_LEVELS = 8;   // the depth of a path in the tree (PATH_LEVELS)
constexpr uint16_t WINDOW_NONE = 0xFFFF;  // a record not read whole: the walk reads it itself

// Two lists of entries share one store of records: the one handed out, and
// the next, whose records are read while the first is handed out, each into
// a place in the store the first has given up.
struct ReadWindow {
  int16_t file;     // file number whose records it holds; -1 none
  int16_t block;    // the index block whose walk it follows
  int16_t handle;   // the data file they came from
  int16_t streak;   // forward steps in a row on `block`
  int32_t count;    // entries of the list handed out
  int32_t next;     // the one the walk takes next
  int32_t wanted;   // records the next window takes
  int16_t key_block;  // the index block of the last walk of keys alone (next_key); -1 none
  int32_t key_steps;  // its forward steps in a row
  int32_t key_next;   // the step at which it gathers leaves again
  int16_t now;        // the list handed out (0 or 1); the other is read ahead
  int32_t ahead;      // entries of the list read ahead; 0 none
  int32_t ahead_read; // of them, those whose part of the pass is done (in `order`)
  int32_t ahead_end;  // where the pass's next transfer ends, once known
  int32_t ahead_at;   // the entry of the list handed out from which the next is read
  uint8_t ahead_listed;  // the next list is listed (or none will be)
  int32_t store;      // records of this file the store holds
  int32_t free_count; // places in the store no record of either list holds
  // The tree walk at the last entry listed, and whether entries may follow.
  int16_t end_level;
  uint8_t end_more;
  int16_t end_node[WINDOW_LEVELS];
  int16_t end_pos[WINDOW_LEVELS];
  uint16_t slot[2][WINDOW_RECORDS];
  uint16_t at[2][WINDOW_RECORDS];  // the record's place in the store, or WINDOW_NONE
  uint16_t free_place[WINDOW_RECORDS];
  uint32_t order[WINDOW_RECORDS];  // slot << 16 | position of the list being read, sorted by slot
  uint32_t sort_scratch[WINDOW_RECORDS];  // the sort's; outside it, the leaves a walk gathers
  uint8_t data[WINDOW_BYTES];
};

}  // namespace isam
