// The index and data files' bytes as the tests know them: a name for every
// offset a test reads or patches. Written from the file formats themselves,
// not from isam/format, so that the tests stay a third account of the bytes
// beside the engine's and the verifier's.
#pragma once

#include <cstddef>

namespace isam_layout {

constexpr int PAGE = 512;        // the header page and every node page of an index file
constexpr int HEADER_LEN = 40;   // the index header at the start of page 0

// The index header: the file name (9 bytes), then 16-bit fields; the bytes
// from H_RESERVED to HEADER_LEN carry nothing a reader looks at.
constexpr int H_NAME = 0, H_INDEX_NO = 9, H_N_SEC = 11, H_KEY_LEN = 13, H_ENTRY_LEN = 15, H_ORDER = 17,
              H_KEY_OFF = 19, H_REC_LEN = 21, H_LAST = 23, H_FREE = 25, H_ROOT = 27, H_GROW = 29,
              H_RESERVED = 31;

// A node page: the count of entries, the link (the leftmost subtree of an
// inner node; the next node of the free-node list), then the entries.
constexpr int N_COUNT = 0, N_LINK = 2, N_ENTRIES = 4;
// An entry: the subtree right of its key (0 in a leaf), the record number, the key.
constexpr int E_CHILD = 0, E_RECNO = 2, E_KEY = 4;

// The data file's header at the start of slot 0: the next slot never handed
// out, the head of the free chain, the growths of the file so far.
constexpr int D_NEXT_NEW = 0, D_FREE_HEAD = 2, D_GROW_COUNT = 4;

// Offsets in an index file: node n, its count and link, entry i of a node of
// entries entry_len bytes long, and that entry's subtree and record number.
constexpr size_t node_at(size_t n) { return n * PAGE; }
constexpr size_t count_at(size_t n) { return node_at(n) + N_COUNT; }
constexpr size_t link_at(size_t n) { return node_at(n) + N_LINK; }
constexpr size_t entry_at(size_t n, size_t i, size_t entry_len) { return node_at(n) + N_ENTRIES + i * entry_len; }
constexpr size_t child_at(size_t n, size_t i, size_t entry_len) { return entry_at(n, i, entry_len) + E_CHILD; }
constexpr size_t recno_at(size_t n, size_t i, size_t entry_len) { return entry_at(n, i, entry_len) + E_RECNO; }

// Offsets in a data file of rec_len-byte slots: slot s, and the link a
// released slot carries to the next free one, right after the primary key
// (which ends at key_end).
constexpr size_t slot_at(size_t s, size_t rec_len) { return s * rec_len; }
constexpr size_t free_link_at(size_t s, size_t rec_len, size_t key_end) { return slot_at(s, rec_len) + key_end; }

}  // namespace isam_layout
