// The indexed file engine: files of fixed-length record slots (NAME.DAT) with a
// B-tree index of 512-byte pages per key (NAME.IXP primary, NAME.IX1 and
// NAME.IX2 secondary).
//
// All state lives in one Engine object that the program keeps in static
// storage; nothing is allocated while the engine runs. One thread; no
// operation may be entered while another runs. The object is opaque: its
// size and alignment are fixed here so that it can be declared, its
// contents are the engine's alone, reached through the calls below.
//
// Results: 1 for success, 0 for failure. Every public operation except the
// status queries, file_changed, reopen_grown and set_auto_reopen first empties the status
// stack; afterwards the stack tells why (codes below, the code of the
// operation itself on top, the codes of the routines it called below it).
//
// The caller keeps these limits, which the engine does not check: a file
// number lies in 0..5, a key number names an index of the file (0 = primary,
// n = n-th secondary; a file without a data file has the primary only), and
// record operations are made on open file numbers. Buffers hold record_len
// bytes (key_len bytes for next_key and for files without a data file); keys
// hold the key_len bytes of their index.
//
// When bytes reach the disk. The engine reads and writes its files through a
// bounded cache of 512-byte pages in the Engine object:
// DEFAULT_CACHE_PAGES (2 MiB) unless set_cache_pages says otherwise. An
// operation changes cached pages; the host gets them when the cache needs the
// room (contiguous pages of a file in one transfer), when set_cache_pages or
// reopen_grown writes everything back, and at close_file of their file. The
// data file's six-byte header, which every add and delete changes, is held
// apart from the cached pages until one of those three calls puts it back.
// The host's files equal, byte for byte, what
// the same operations make without the cache, at every close_file:
//   - close_file: every byte the engine changed is written to the host, the
//     file closed (flushing it to the disk is the caller's, as for any
//     file). A file the engine only read is never written to: not a page,
//     not a header, not a reservation given back.
//   - reopen_grown (the disk reset): every byte of every open file written
//     and flushed to the disk.
//   - every other operation: its bytes are in the cache and in the host's
//     file at the latest by the next of those calls. Nothing else may write
//     an open file, and what another reader sees of it before then may be
//     older.
// Long runs of pages that reach the host (a growing data file, the pages a
// close writes) are also sent on to the disk behind the caller, by the file
// layer's helper thread (platform/dos/dos_file.h, dos_start_flush): a later flush
// then finds less to do, and nothing above counts on it.
// A file that grows has the disk space of its growth reserved at once, so a
// full disk fails the add that grows it (RECORD_WRITE_FAILED,
// NEW_NODE_FAILED) as it would without the cache; what its bytes did not
// come to use goes back at close_file. A deferred write that
// fails when it reaches the host fails close_file of its file (and
// set_cache_pages), with NODE_WRITE_FAILED for an index file and
// RECORD_WRITE_FAILED for the data file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isam {

// ---- Limits ------------------------------------------------------------------
constexpr int FILE_COUNT = 6;       // file numbers 0..5
constexpr int BLOCK_COUNT = 7;      // index blocks, one per open index file
constexpr int MAX_KEY_LEN = 30;
constexpr int MAX_RECORD_LEN = 512;
// Directory texts up to 64 characters (the conversion driver passes up to 33)
// and base names up to 8.
constexpr int NAME_MAX_LEN = 8;
constexpr int DIR_MAX_LEN = 64;
// Drive numbers: 0 = the current drive, 1..26 = A: .. Z:.
constexpr int DRIVE_COUNT = 27;
// Pages of the cache: 2 MiB, the one bound, which set_cache_pages can lower.
constexpr int CACHE_PAGES = 4096;
constexpr int DEFAULT_CACHE_PAGES = CACHE_PAGES;

// ---- The engine object -------------------------------------------------------
// Room for the engine's tables (about 4.9 MiB today, the page cache and the
// read-ahead window the most of it), with space to spare so that a change of
// the tables need not change this header; the library checks at compile time
// that its tables fit. Static storage that a run never uses stays untouched.
constexpr size_t ENGINE_SIZE = 5u << 20;
constexpr size_t ENGINE_ALIGN = 8;

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;  // the tables point into the object itself
  Engine& operator=(const Engine&) = delete;

 private:
  friend struct EngineAccess;
  alignas(ENGINE_ALIGN) unsigned char storage_[ENGINE_SIZE];
};

// ---- Status codes ----------------------------------------------------------
// Positive: a search or walk came to an end. Negative: an error.
constexpr int16_t END_OF_INDEX = 1;         // no further entry after the cursor
constexpr int16_t START_OF_INDEX = 2;       // no further entry before the cursor
constexpr int16_t KEY_NOT_FOUND = 3;
constexpr int16_t DUPLICATE_KEY = 4;        // primary key present; nothing stored
constexpr int16_t FILE_IN_USE = -2;         // the file number is open or being created
constexpr int16_t NO_FREE_BLOCK = -3;       // all seven index_blocks in use
constexpr int16_t INDEX_FILE_ERROR = -4;    // index file cannot be opened, or its header is unusable
constexpr int16_t DISK_FULL = -5;           // free space at or below SPACE_RESERVE; or index creation failed
constexpr int16_t DATA_FILE_FULL = -6;      // every slot the slot limit allows is handed out
constexpr int16_t FILE_READ_ONLY = -7;      // the file was opened with OPEN_READ_ONLY; nothing changed
constexpr int16_t CREATE_FAILED = -100;
constexpr int16_t OPEN_INDEX_FAILED = -101;
constexpr int16_t OPEN_DATA_FAILED = -102;
constexpr int16_t RECORD_READ_FAILED = -103;
constexpr int16_t RECORD_WRITE_FAILED = -104;
constexpr int16_t NODE_READ_FAILED = -105;  // also a node that cannot be valid
constexpr int16_t NODE_WRITE_FAILED = -106;
constexpr int16_t NEW_NODE_FAILED = -107;   // also: no node number left (beyond 32767)
constexpr int16_t FREE_NODE_FAILED = -108;
constexpr int16_t TREE_TOO_DEEP = -109;     // the insertion would give an index a level beyond MAX_TREE_LEVELS; nothing stored

// Levels from the root to the leaves that readers of the index format follow.
constexpr int MAX_TREE_LEVELS = 5;

// ---- Open modes ------------------------------------------------------------
constexpr int16_t OPEN_UPDATE = 0;     // for reading and writing (read only where the host refuses writing)
constexpr int16_t OPEN_READ_ONLY = 1;  // for reading only: every part opened so, every change refused

// ---- Position modes --------------------------------------------------------
// On the primary index (keys unique):
//   POS_EQ  key present: next_record delivers it; absent: KEY_NOT_FOUND.
//   POS_GT  next_record delivers the first entry with a greater key.
//   POS_GE  next_record delivers the entry with the key, else the next greater.
//   POS_LE  the cursor rests on the first greater entry: prev_record delivers
//           the last entry with an equal or smaller key.
//   POS_LT  the cursor rests on the first equal or greater entry: prev_record
//           delivers the last entry with a smaller key.
// When no entry lies above the target, POS_GT (key present), POS_LE and
// POS_LT give 0 with END_OF_INDEX and leave the cursor after the last entry.
// On a secondary index the search uses record number 0 and never reports a
// match: POS_EQ always fails, POS_GT acts as POS_GE and POS_LE as POS_LT.
constexpr int16_t POS_EQ = 1;
constexpr int16_t POS_GT = 2;
constexpr int16_t POS_GE = 3;
constexpr int16_t POS_LE = 4;
constexpr int16_t POS_LT = 5;

// Free bytes a drive must have beyond which an add is allowed.
constexpr int32_t SPACE_RESERVE = 1024;

// ---- Engine ------------------------------------------------------------------
// Puts every table in its starting state: all files closed, all index blocks
// free, slot limits 65534, auto_reopen 1, free-space counts 0, empty stack.
void engine_init(Engine& e);

// ---- Status ------------------------------------------------------------------
// The code on top of the stack, 0 when it is empty.
int16_t status_top(const Engine& e);
// Number of codes on the stack (0..7).
int16_t status_depth(const Engine& e);
// Code number i (1 = bottom .. status_depth = top); 0 outside that range.
int16_t status_entry(const Engine& e, int16_t i);

// ---- Files -------------------------------------------------------------------
// Makes NAME.IXP, then (record_len > 0) NAME.DAT and NAME.IX1, NAME.IX2 in the
// directory text `dir` (empty, or ending with "\" or ":"), replacing files of
// those names. Leaves the file number closed. Fails with FILE_IN_USE when it is
// open; with CREATE_FAILED alone for parameters the formats cannot hold (a key
// length outside 1..30, n_secondary outside 0..2, record_len above 512 or too
// short for the primary key and the two-byte free link after it, a key outside
// the record, grow_blocks below 1, dir longer than 64 or name longer than 8);
// with NO_FREE_BLOCK; with DISK_FULL and CREATE_FAILED when an index file
// cannot be written (files made so far stay).
int16_t create_file(Engine& e, int16_t file, const char* dir, const char* name, int16_t key_len,
                    int16_t key_offset, int16_t record_len, int16_t grow_blocks, int16_t n_secondary,
                    const int16_t* sec_offsets, const int16_t* sec_lengths);

// Opens the indexed file under the file number and measures the free space of
// its drive. Fails with FILE_IN_USE; NO_FREE_BLOCK; INDEX_FILE_ERROR and
// OPEN_INDEX_FAILED for an index that is missing, short or whose header holds
// impossible values; OPEN_DATA_FAILED. A failed open releases every index
// block it took and leaves the file number closed. `mode` OPEN_READ_ONLY
// opens every part for reading only; add_record, delete_record,
// update_record and set_file_name then fail with FILE_READ_ONLY alone.
int16_t open_file(Engine& e, int16_t file, const char* dir, const char* name, int16_t mode = OPEN_UPDATE);

// 1 when a part of the open file is not as it stood when it was opened, as
// the host tells now: its size, its modification stamp, or its header (each
// index header and the data file's) differ. Meant for a file opened with
// OPEN_READ_ONLY, which nothing of this engine changes: a 1 says another
// program wrote it meanwhile, and what was read of it since may mix old and
// new. -1 when a part could not be measured or its header read (now or at
// the open). 0 otherwise, and for a closed file number. Leaves the status
// stack alone.
int16_t file_changed(Engine& e, int16_t file);

// Writes the index headers and every cached byte of the file back and
// closes its parts: 1. A file this engine did not change since it opened it
// gets nothing written at all (no header, no page, no reservation given
// back), even when another program changed it meanwhile. 0 when a write
// that was deferred failed on its way to the host: NODE_WRITE_FAILED for each
// index file, RECORD_WRITE_FAILED for the data file (the file is closed all
// the same). A closed file number is left alone (1).
int16_t close_file(Engine& e, int16_t file);

// Writes every cached page back and from now on keeps at most `pages` pages
// (0..CACHE_PAGES, 2 MiB; more are taken as CACHE_PAGES). With 0 every transfer
// goes to the host when it is asked for, as in the DOS engine: the tests
// compare the two. 1, or 0 with NODE_WRITE_FAILED when a write-back failed.
int16_t set_cache_pages(Engine& e, int32_t pages);

// While auto_reopen is set: flushes the disks, then closes and reopens each
// open file whose data or index files grew since it was opened (in the mode
// it was opened in).
void reopen_grown(Engine& e);
void set_auto_reopen(Engine& e, int16_t flag);

// While create_new is set (engine_init clears it), create_file makes each of
// its files new and fails, as for a file it cannot write, where anything
// already stands under one of the names: a link there is never followed, a
// file there never emptied. For files made beside others' data. Like
// set_auto_reopen, it leaves the status stack as it is.
void set_create_new(Engine& e, int16_t flag);

// ---- Records -----------------------------------------------------------------
// Stores the record and its keys. Fails (nothing written) with DISK_FULL when
// the drive's counted free space is SPACE_RESERVE or less, DUPLICATE_KEY when
// the primary key is present, DATA_FILE_FULL when no slot is left,
// RECORD_READ_FAILED when the data file's header is unreadable, TREE_TOO_DEEP
// when one of the indexes would need a level beyond MAX_TREE_LEVELS, or with
// the node codes when the primary key cannot be inserted. Once the primary key is
// in, later node or record-write errors are pushed and the result is still 1;
// the add fails only if the new primary entry cannot be found again.
int16_t add_record(Engine& e, int16_t file, const uint8_t* record);

// Removes the record with the primary key of `record` and all of its keys, and
// puts its slot on the data file's free chain, the slot receiving `record`
// with the chain link after the primary key. The secondary entries removed are
// those of the record as stored in the slot that the primary entry names, so
// a caller's image that differs from the stored record leaves no entry behind.
// 0 with KEY_NOT_FOUND when the primary key is absent (nothing changed); 0
// with the node codes when the primary entry cannot be removed (the index is
// left as far as the deletion got; no other file is touched). Once the primary
// entry is gone the result is 1: node errors in secondary indexes are pushed,
// and RECORD_READ_FAILED when the stored record cannot be read whole (the
// caller's secondary keys are taken instead; a slot that the data file cannot
// hold is not released). Every cursor of the file's touched indexes is gone
// afterwards: a walk starts again with position_cursor.
int16_t delete_record(Engine& e, int16_t file, const uint8_t* record);

// delete_record of `old_record`, then add_record of `new_record`: 1 replaced.
// 0 as delete_record when the delete fails (with KEY_NOT_FOUND nothing
// changed), and nothing is added. 0 with the add's codes (DISK_FULL,
// DUPLICATE_KEY...) when the add fails: the old record then stays deleted.
// The status stack holds what the step that ran last pushed. The new record
// takes the old record's slot, which heads the free chain.
int16_t update_record(Engine& e, int16_t file, const uint8_t* old_record, const uint8_t* new_record);

// Sets the cursor of index `keyno` by `key` in one of the POS_ modes (see
// Position modes above). Fails with KEY_NOT_FOUND (POS_EQ),
// END_OF_INDEX or START_OF_INDEX when the cursor ran off an end, or with the
// node codes. An unknown mode searches, leaves the cursor there and gives 0.
int16_t position_cursor(Engine& e, int16_t file, int16_t keyno, int16_t mode, const uint8_t* key);

// Steps the cursor of `keyno` forwards (backwards) and delivers the entry:
// its record into `buf`, or its key for a file without a data file. 0 with
// END_OF_INDEX (START_OF_INDEX) at the end, the buffer untouched; a further
// step the same way reports the end again. 1 with RECORD_READ_FAILED when the
// record came short (the buffer holds what arrived). 0 with node codes when a
// node cannot be read; the cursor then starts afresh (before the first entry
// for next_record, after the last for prev_record).
int16_t next_record(Engine& e, int16_t file, int16_t keyno, uint8_t* buf);
int16_t prev_record(Engine& e, int16_t file, int16_t keyno, uint8_t* buf);

// Delivers the record with the key (keys compared alone, also on secondary
// indexes): 1. On a miss pushes KEY_NOT_FOUND, delivers the record with the
// next smaller key and gives 0; with no smaller key pushes KEY_NOT_FOUND again
// and leaves the buffer untouched.
int16_t read_by_key(Engine& e, int16_t file, int16_t keyno, const uint8_t* key, uint8_t* buf);

// Steps forwards and copies the entry's key into `key_buf`; gives its record
// number, or 0 with END_OF_INDEX when there is no further entry.
uint16_t next_key(Engine& e, int16_t file, int16_t keyno, uint8_t* key_buf);

// ---- Queries for callers that keep the limits above ----------------------------
// 1 when the file number (0..5) is open.
int16_t file_is_open(const Engine& e, int16_t file);
// Number of indexes of an open file: 1 + n_secondary, or 1 without a data file.
int16_t index_count(const Engine& e, int16_t file);
// record_len of an open file (0 = keys only).
int16_t record_length(const Engine& e, int16_t file);
// key_len of index `keyno` of an open file.
int16_t key_length(const Engine& e, int16_t file, int16_t keyno);
// Offset of the primary key in the record of an open file.
int16_t primary_key_offset(const Engine& e, int16_t file);
// Offset in the record of index `keyno`'s key, of an open file.
int16_t key_offset(const Engine& e, int16_t file, int16_t keyno);
// The entry the cursor of `keyno` stands on (the one the last next_record,
// prev_record or next_key delivered): copies its key into `key_buf` and gives its record
// number, or 0 when the cursor stands on no entry.
uint16_t cursor_entry(const Engine& e, int16_t file, int16_t keyno, uint8_t* key_buf);

// ---- Naming ------------------------------------------------------------------
// Records `name` (at most 8 characters) as the base name in every index
// header of the open file and writes those headers now; the files keep their
// paths. For a file made under one name and moved to another. 1, or 0 with
// CREATE_FAILED for a name that does not fit, NODE_WRITE_FAILED when a header
// cannot be written.
int16_t set_file_name(Engine& e, int16_t file, const char* name);

}  // namespace isam
