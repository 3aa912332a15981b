// The reading half of the salvage (isam/salvage.cpp): what the damaged files
// still tell, read straight from disk through read-only handles. Only the
// salvage uses this header.
#pragma once

#include <cstdint>

#include "isam/bitmap.h"
#include "isam/layout.h"
#include "isam/le.h"
#include "isam/page_reader.h"
#include "isam/report_line.h"
#include "isam/tree_walk.h"
#include "isam/salvage.h"

namespace isam::salvage_scan {

using namespace isam::format;

constexpr int PATH_CAP = 600;
constexpr int LABEL_CAP = 48;
constexpr int DAT = PART_DAT;          // file 3 is NAME.DAT; 0..2 are the index files
constexpr const char* const* EXT = PART_EXT;  // ".IXP", ".IX1", ".IX2", ".DAT"

// One index file's header as read, and what it can be trusted for.
struct Header {
  bool present;    // its 40 bytes were read
  bool key_ok;     // key_len, entry_len and order agree (key_len may come from the other two)
  bool common_ok;  // n_secondary, record_len and grow_blocks are possible
  bool tree_ok;    // root_node and last_node are possible and their pages are there
  int16_t index_no, n_secondary, key_len, key_offset, record_len, last_node, root_node, grow_blocks;
  char why[96];    // the first thing found wrong
};

struct Scan {
  salvage_report_fn report;
  void* ctx;
  salvage_result* r;
  char base[PATH_CAP];        // directory text followed by the base name
  char label[4][LABEL_CAP];   // NAME.IXP ... NAME.DAT, for the report
  int16_t handle[4];
  int32_t size[4];
  char unopened[4][64];       // for a file that did not open: the host's reason, or ""
  Header hx[3];
  // The shape the new files get; key_off and key_len per index (0 = primary).
  int32_t record_len, grow_blocks, nsec, key_off[3], key_len[3];
  // The data file.
  bool dat_header_ok;
  uint16_t next_new, free_head;
  int32_t hw;                 // slots 1..hw-1 are judged
  bool chain_damaged;
  bool tree_whole;            // an index walked whole: `named` holds the records
  // Slots: on the free chain; confirmed by an entry with their key; named by
  // an index that walks whole (and those of them whose bytes differ from the
  // entry's key); the same two of the index being walked.
  Bitmap<MAX_SLOTS> on_chain, confirmed, named, mismatch, walked, walk_mismatch;
  // Slots read whole by the pass over NAME.DAT, and those of them all zero.
  Bitmap<MAX_SLOTS> slot_read, slot_zero;
  // Where each index's key, the primary's with the free link after it, lies
  // among the bytes the pass keeps of each slot, and how many those are.
  int32_t kept_at[3], kept_len;
  // The windows the damaged files are read through: the index whose pages
  // are held (-1: none), and NAME.DAT.
  int index_held;
  FileWindow index_window, dat_window;
  Bitmap<MAX_NODES> visited;
  WalkFrame stack[WALK_LEVELS];
  uint8_t record[MAX_RECORD];
  uint8_t page[PAGE];
  uint8_t prev_key[MAX_KEY];
};

// Clears the state and opens the four files read-only. Returns the state.
Scan& scan_start(const char* dir, const char* name, salvage_report_fn report, void* ctx, salvage_result* r);
// Reads the headers, settles the shape, finds which slots the indexes name and
// walks the free chain. False (r->why says what is missing) when nothing can
// be saved.
bool scan_files(Scan& s);
// Closes the damaged files.
void scan_finish(Scan& s);

// Whether slot n lies whole inside NAME.DAT.
bool slot_whole(const Scan& s, int32_t n);
// The first slot that does not lie whole inside NAME.DAT: every slot from 1
// below it does, none from it on.
int32_t first_past_end(const Scan& s);
// Reads slot n into s.record: true when it came whole. Read in slot order,
// the slots come in transfers of a few hundred KiB.
bool read_slot(Scan& s, int32_t n);
// Whether slot n was read whole and is all zero bytes (the pass over NAME.DAT).
inline bool slot_empty(const Scan& s, int32_t n) {
  return s.slot_read.test(static_cast<uint32_t>(n)) && s.slot_zero.test(static_cast<uint32_t>(n));
}

// Sends one line to the report.
__attribute__((format(printf, 2, 3))) void report(Scan& s, const char* fmt, ...);

}  // namespace isam::salvage_scan
