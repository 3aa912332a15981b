// The byte layout of an indexed file's parts and the limits of the format, in
// one place for every reader and writer of the files: the engine, the
// verifier and the salvage. The engine's index_file.h tells the whole format
// in words; this header holds its numbers.
#pragma once

#include <cstdint>

namespace isam::format {

constexpr int32_t PAGE = 512;            // one index page (header page or node)
constexpr int32_t HEADER_LEN = 40;       // the index header at the start of page 0
constexpr int32_t MAX_KEY = 30;
constexpr int32_t ENTRY_HEAD = 4;        // child, recno: the entry's bytes before its key
constexpr int32_t MAX_ENTRY = MAX_KEY + ENTRY_HEAD;
constexpr int32_t MAX_RECORD = 512;
// Slot 1 starts at byte record_len of the data file and must clear its header.
constexpr int32_t MIN_RECORD = 6;
constexpr int32_t MAX_SLOTS = 65536;     // record numbers are 16-bit
constexpr int32_t MAX_NODES = 32768;     // node numbers are signed 16-bit
constexpr int32_t MAX_NEXT_NEW = 65534;  // slots are handed out up to 65533

// Index header fields: byte offsets of 16-bit signed words (file_name is 9
// bytes of text at 0).
constexpr int HDR_FILE_NAME = 0;
constexpr int HDR_INDEX_NO = 9;
constexpr int HDR_N_SECONDARY = 11;
constexpr int HDR_KEY_LEN = 13;
constexpr int HDR_ENTRY_LEN = 15;
constexpr int HDR_ORDER = 17;
constexpr int HDR_KEY_OFFSET = 19;
constexpr int HDR_RECORD_LEN = 21;
constexpr int HDR_LAST_NODE = 23;
constexpr int HDR_FREE_NODE = 25;
constexpr int HDR_ROOT_NODE = 27;
constexpr int HDR_GROW_BLOCKS = 29;

// Node page: count, link (leftmost subtree, or the next free node), entries.
constexpr int NODE_COUNT = 0;
constexpr int NODE_LINK = 2;
constexpr int NODE_ENTRIES = 4;
constexpr int32_t NODE_HEAD = NODE_ENTRIES;

// Entry: child, record number (unsigned), key.
constexpr int ENTRY_CHILD = 0;
constexpr int ENTRY_RECNO = 2;
constexpr int ENTRY_KEY = 4;

// Data file header: the next slot never handed out, the free chain's head,
// the count of grows; slot n (from 1) starts at byte n * record length.
constexpr int32_t DAT_HEADER_LEN = 6;
constexpr int DAT_NEXT_NEW = 0;
constexpr int DAT_FREE_HEAD = 2;
constexpr int DAT_GROW_COUNT = 4;

// Readers of the format follow at most five levels from the root.
constexpr int32_t READER_LEVELS = 5;
// The tolerant walks of the verifier and the salvage go far deeper than any
// sound tree of 32767 nodes before they give up on a branch, so that deep or
// underfull trees are still walked whole.
constexpr int WALK_LEVELS = 24;

// The parts' extensions: the primary index, the two secondaries, the data file.
constexpr int PART_DAT = 3;
inline constexpr const char* PART_EXT[4] = {".IXP", ".IX1", ".IX2", ".DAT"};

// Order m of an index whose entries are entry_len bytes: (508 / entry_len) >> 1.
constexpr int32_t order_of(int32_t entry_len) { return ((PAGE - NODE_HEAD) / entry_len) >> 1; }

}  // namespace isam::format
