// The tolerant walk of one index tree in key order, for the readers that must
// survive any bytes on disk (the verifier, the salvage). The walk holds no
// state of its own beyond the caller's stack of frames; what a node must be
// to be entered, and what is done with each entry, is the visitor's:
//
//   bool enter(int32_t node, int32_t parent, int depth, WalkFrame& f)
//     reads node `node` (named by `parent`, 0 for the root) into f, judges it
//     and fills f with frame_from_page (or frame_from_bytes, for a page the
//     visitor holds elsewhere for the whole walk); false: the branch is not
//     walked.
//   bool entry(const uint8_t* e, int32_t node)
//     one entry of node `node`, in key order; false stops the walk.
//   static constexpr bool stop_at_fault
//     whether a branch that cannot be entered stops the whole walk.
//
// Subtrees are followed depth first with an explicit stack, so a damaged
// tree costs at most WALK_LEVELS frames, never the host's stack.
#pragma once

#include <cstdint>

#include "isam/layout.h"
#include "isam/le.h"

namespace isam::format {

struct WalkFrame {
  int16_t node;
  int16_t count;
  int16_t next;     // next entry to hand out once its left subtree is done
  bool leaf;
  bool link_done;   // the leftmost subtree has been entered
  const uint8_t* at;  // the node's page: `page`, or bytes the visitor holds
  uint8_t page[PAGE];
};

// Entry i of a node page whose entries are entry_len bytes.
inline const uint8_t* entry_at(const uint8_t* page, int32_t i, int32_t entry_len) {
  return page + NODE_ENTRIES + i * entry_len;
}

// Readies f to be walked: node `node` whose page `at` (or f.page) holds
// `count` entries; a node without a leftmost subtree is a leaf.
inline void frame_from_bytes(WalkFrame& f, int32_t node, int32_t count, const uint8_t* at) {
  f.node = static_cast<int16_t>(node);
  f.count = static_cast<int16_t>(count);
  f.next = 0;
  f.at = at;
  f.leaf = get_i16(at + NODE_LINK) == 0;
  f.link_done = false;
}
inline void frame_from_page(WalkFrame& f, int32_t node, int32_t count) { frame_from_bytes(f, node, count, f.page); }

// Walks the tree from `root` in key order through `stack` (WALK_LEVELS
// frames; the visitor refuses deeper nodes). True when every node it was sent
// to was entered and no entry stopped it.
template <typename Visitor>
bool walk_in_key_order(WalkFrame* stack, int32_t root, int32_t entry_len, Visitor& v) {
  if (!v.enter(root, 0, 0, stack[0])) return false;
  bool whole = true;
  int sp = 1;
  while (sp > 0) {
    WalkFrame& f = stack[sp - 1];
    int32_t child = 0;
    if (f.leaf) {
      for (int32_t i = 0; i < f.count; ++i)
        if (!v.entry(entry_at(f.at, i, entry_len), f.node)) return false;
      --sp;
      continue;
    }
    if (!f.link_done) {
      f.link_done = true;
      child = get_i16(f.at + NODE_LINK);
    } else if (f.next < f.count) {
      const uint8_t* e = entry_at(f.at, f.next, entry_len);
      if (!v.entry(e, f.node)) return false;
      child = get_i16(e + ENTRY_CHILD);
      ++f.next;
    } else {
      --sp;
      continue;
    }
    if (child == 0) continue;
    if (v.enter(child, f.node, sp, stack[sp])) {
      ++sp;
    } else {
      whole = false;
      if (Visitor::stop_at_fault) return false;
    }
  }
  return whole;
}

}  // namespace isam::format
