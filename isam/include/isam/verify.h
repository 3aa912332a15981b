// Verification of an indexed file (NAME.IXP, NAME.IX1, NAME.IX2, NAME.DAT) read
// straight from disk, independent of the engine's own code paths, so that it
// can judge what the engine wrote. Never trusts a byte it reads.
#pragma once

#include <cstdint>

namespace isam {

// Receives one problem as one line of text (no line break).
using verify_report_fn = void (*)(void* ctx, const char* problem);

// Checks every invariant of the indexed file `name` in the DOS directory text
// `dir` (which ends with its separator, or is empty). Each problem found goes to
// `report` (may be null) as one line that starts with the path of the file at
// fault (dir, name, extension). Returns the number of problems; 0 means sound.
int32_t verify_indexed_file(const char* dir, const char* name, verify_report_fn report, void* ctx);

// What one index file holds, as read and counted by a verification.
struct verify_index_info {
  bool examined;        // an open was tried: the primary header names this file
  bool present;         // the file opened and its 40-byte header was read whole
  int32_t file_size;    // bytes, -1 when not present
  char file_name[9];    // as recorded (terminated here even when it is not on disk)
  int16_t index_no, n_secondary, key_len, entry_len, order, key_offset, record_len;
  int16_t last_node, free_node, root_node, grow_blocks;
  int32_t entries;      // entries met walking the tree
  int32_t tree_nodes;   // nodes reached from the root
  int32_t depth;        // levels from the root to the leaves (0 when not walked)
  int32_t free_nodes;   // nodes on the free-node list
};

// What the data file holds, as read and counted by a verification.
struct verify_data_info {
  bool examined;        // an open was tried: the primary header allows a data file
  bool present;         // NAME.DAT opened and its 6-byte header was read whole
  int32_t file_size;    // bytes, -1 when not present
  uint16_t next_new, free_head, grow_count;
  int32_t slots_in_use;  // slots named by primary entries
  int32_t free_slots;    // slots on the free chain
};

struct verify_summary {
  verify_index_info index[3];  // 0 = NAME.IXP, 1 = NAME.IX1, 2 = NAME.IX2
  verify_data_info data;
};

// As verify_indexed_file, and also fills `out` (may be null) with the headers
// and counts met on the way. Returns the number of problems.
int32_t verify_indexed_file_summary(const char* dir, const char* name, verify_report_fn report, void* ctx,
                                    verify_summary* out);

// As verify_indexed_file_summary, with the same count and summary, but
// `report` is told only the first problem (the one verify_indexed_file tells
// first), once, at the end; for a large file the records are read on a
// second thread while the indexes are walked, the secondary one on a third
// for a larger file still. Returns the number of problems.
int32_t verify_indexed_file_first(const char* dir, const char* name, verify_report_fn report, void* ctx,
                                  verify_summary* out);

// For the tests: from how many slots handed out verify_indexed_file_first
// reads the records on a second thread (4096 unless set; 0: every file).
// Returns the number it replaces.
uint32_t verify_apart_from(uint32_t slots);

// For the tests: from how many slots handed out the noted walk of the first
// secondary index runs on a third thread of its own beside the primary walk
// (16384 unless set; 0: every file the records are read apart for). Returns
// the number it replaces.
uint32_t verify_walks_apart_from(uint32_t slots);

// How the last verify_indexed_file_first walked the first secondary index:
// as the serial check does (no); or beside the records' reading on the
// second thread with its entries noted, that walk then taken (taken) or its
// entries judged again one at a time (walked_again).
enum class VerifyApart { no, taken, walked_again };
VerifyApart verify_last_apart();

// Receives bytes a verification read of one of the files it judges: the
// bytes [offset, offset + n) of the file at `path` (the directory text, the
// base name and the extension, as in its problem lines), as they stood when
// read. Only the verifier's large transfers are told, so a caller that wants
// every byte of a file must read what it was not given itself. During
// verify_indexed_file_first it may be called from several threads at once,
// each time for a different file: one file's bytes come one call at a
// time, in file order.
using verify_read_fn = void (*)(void* ctx, const char* path, uint32_t offset, const uint8_t* bytes, uint32_t n);

// Has every later verification tell `fn` (nullptr: none) the bytes it reads,
// with `ctx`. Returns nothing; the observer stays until it is set again.
void verify_observe_reads(verify_read_fn fn, void* ctx);

// Receives one entry of an index walk. `record` is the record the entry names
// (`record_len` bytes) for a file with a data file, or null for a file without
// one or when the record could not be read.
using verify_entry_fn = void (*)(void* ctx, const uint8_t* key, int16_t key_len, uint16_t recno,
                                 const uint8_t* record, int16_t record_len);

// Walks index `keyno` (0 = primary, n = n-th secondary) of the indexed file in
// key order straight from disk and hands each entry to `entry`. Nodes that
// cannot be valid (outside the file, reached twice, impossible counts) are
// skipped and reported. Returns the number of problems met; 0 = a clean walk.
int32_t verify_walk_index(const char* dir, const char* name, int16_t keyno, verify_entry_fn entry,
                          verify_report_fn report, void* ctx);

}  // namespace isam
