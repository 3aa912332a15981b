// The verifier's half that judges each index file as a B-tree of pages: the
// header's tree fields, every node reached from the root (counts, fill,
// subtrees, leaf levels, key order, cycles), the depth readers can follow, the
// free-node list, and the nodes that belong to neither.
#include "isam/verify_internal.h"

#include <cstdio>

#include "platform/dos/dos_file.h"

namespace isam::verify_impl {

// Opens one index file and copies its header fields into the info record unjudged;
// check_tree_header tests their ranges later. Each failure is reported as a problem and ends the
// call early.
void open_index(State& g, int k) {
  Index& x = g.ix[k];
  verify_index_info& h = x.info;
  // A size of -1 stays behind when the path is too long or the open fails, while examined already
  // tells that the index was looked at.
  h.file_size = -1;
  h.examined = true;
  char path[PATH_CAP];
  if (!make_path(g, EXT[k], path)) {
    problem(g, "%s: the path is too long", x.label);
    return;
  }
  x.handle = dos_open(path, DosAccess::read);
  if (x.handle < 0) {
    open_failed(g, x.label, path);
    return;
  }
  h.file_size = dos_file_size(x.handle);
  uint8_t raw[HEADER_LEN];
  if (dos_read_at(x.handle, raw, HEADER_LEN, 0) != HEADER_LEN) {
    problem(g, "%s: the %d-byte header cannot be read whole (file of %d bytes)", x.label, HEADER_LEN,
            static_cast<int>(h.file_size));
    return;
  }
  // Set once the whole header has been read, so present vouches for the fields below having come
  // from the file, not for their being sensible.
  h.present = true;
  memcpy(h.file_name, raw, 8);
  // The eight name bytes from the file need not contain a NUL, so the ninth byte ends the text.
  h.file_name[8] = '\0';
  h.index_no = get_i16(raw + HDR_INDEX_NO);
  h.n_secondary = get_i16(raw + HDR_N_SECONDARY);
  h.key_len = get_i16(raw + HDR_KEY_LEN);
  h.entry_len = get_i16(raw + HDR_ENTRY_LEN);
  h.order = get_i16(raw + HDR_ORDER);
  h.key_offset = get_i16(raw + HDR_KEY_OFFSET);
  h.record_len = get_i16(raw + HDR_RECORD_LEN);
  h.last_node = get_i16(raw + HDR_LAST_NODE);
  h.free_node = get_i16(raw + HDR_FREE_NODE);
  h.root_node = get_i16(raw + HDR_ROOT_NODE);
  h.grow_blocks = get_i16(raw + HDR_GROW_BLOCKS);
}

// Judges the header fields the walk depends on and leaves the verdict in walkable. A wrong
// index_no, free_node or file size is reported but does not bar the walk, since the tree can still
// be followed from its root.
void check_tree_header(State& g, int k) {
  Index& x = g.ix[k];
  const verify_index_info& h = x.info;
  const char* l = x.label;
  bool ok = true;
  if (h.index_no != k) problem(g, "%s: index_no is %d, not %d", l, h.index_no, k);
  // Each test in this chain relies on the one before it, so one bad field gives one line. With
  // key_len 10, entry_len must be 14 and the order 508 / 14 = 36, halved to 18. A sound entry_len
  // also matters because enter divides by it.
  if (h.key_len < 1 || h.key_len > MAX_KEY) {
    problem(g, "%s: key_len %d lies outside 1..30", l, h.key_len);
    ok = false;
  } else if (h.entry_len != h.key_len + 4) {
    problem(g, "%s: entry_len %d is not key_len %d + 4", l, h.entry_len, h.key_len);
    ok = false;
  } else if (h.order != order_of(h.entry_len)) {
    problem(g, "%s: order %d is not (508 / entry_len %d) >> 1 = %d", l, h.order, h.entry_len,
            order_of(h.entry_len));
    ok = false;
  }
  if (h.last_node < 1) {
    problem(g, "%s: last_node %d is below 1", l, h.last_node);
    ok = false;
  } else if (h.root_node < 1 || h.root_node > h.last_node) {
    problem(g, "%s: root_node %d lies outside 1..last_node %d", l, h.root_node, h.last_node);
    ok = false;
  }
  if (h.free_node < 0 || h.free_node > h.last_node)
    problem(g, "%s: free_node %d lies outside 0..last_node %d", l, h.free_node, h.last_node);
  if (h.file_size % PAGE != 0)
    problem(g, "%s: file of %d bytes is not a whole number of 512-byte pages", l, static_cast<int>(h.file_size));
  // Page 0 holds the header, so nodes 1..last_node need last_node + 1 pages. With last_node 5 that
  // is 6 pages; a file of 3000 bytes holds 5 whole ones and is reported both as uneven and as
  // short.
  if (h.last_node >= 1) {
    int32_t pages = h.file_size / PAGE;
    int32_t want = h.last_node + 1;
    if (pages < want)
      problem(g, "%s: file holds %d pages, but last_node %d needs %d", l, static_cast<int>(pages), h.last_node,
              static_cast<int>(want));
    else if (pages > want)
      problem(g, "%s: file holds %d pages beyond last_node %d", l, static_cast<int>(pages - want), h.last_node);
  }
  x.walkable = ok;
}

namespace {

// Compares an entry with the one the walk delivered just before it, across node borders. Keys must
// rise; in index 0 an equal key is a duplicate, while in the others equal keys are allowed if
// their record numbers rise. After record 7, the same key with record 5 is out of order, and with
// record 7 it is a repeat.
void check_order(State& g, int k, const uint8_t* key, uint16_t recno, int32_t node) {
  const Index& x = g.ix[k];
  int32_t n = x.info.key_len;
  // Two hex digits a byte and the NUL; two buffers because one message shows both keys at once.
  char a[2 * MAX_KEY + 1], b[2 * MAX_KEY + 1];
  if (g.have_prev) {
    int c = key_order(g.prev_key, key, n);
    if (k == 0 && c == 0)
      problem(g, "%s: key %s appears twice (node %d)", x.label, hex(g, key, n, a), static_cast<int>(node));
    else if (c > 0 || (c == 0 && g.prev_recno > recno))
      problem(g, "%s: key %s record %u in node %d is out of order after key %s record %u", x.label, hex(g, key, n, a),
              recno, static_cast<int>(node), hex(g, g.prev_key, n, b), g.prev_recno);
    else if (c == 0 && g.prev_recno == recno)
      problem(g, "%s: entry key %s record %u appears twice (node %d)", x.label, hex(g, key, n, a), recno,
              static_cast<int>(node));
  }
  // The entry becomes the new reference even after a fault, so a single stray key does not condemn
  // the rest: in 10, 50, 20, 30 the 20 is reported and the 30 is accepted.
  key_copy(g.prev_key, key, n);
  g.prev_recno = recno;
  g.have_prev = true;
}

// Takes each entry in walk order. In visit mode it goes straight to visit_entry and no order is
// judged; otherwise its order is checked first, then its record number and key against the
// records.
void on_entry(State& g, int k, const uint8_t* e, int32_t node) {
  const uint8_t* key = e + ENTRY_KEY;
  uint16_t recno = get_u16(e + ENTRY_RECNO);
  if (g.mode == Mode::visit) {
    visit_entry(g, k, key, recno);
    return;
  }
  check_order(g, k, key, recno, node);
  entry_against_records(g, k, key, recno);
}

// Reads and judges one node into f, the frame at `depth`. Returns false when
// the node cannot be walked (its problem is reported).
bool enter(State& g, int k, int32_t node, int32_t parent, int depth, WalkFrame& f) {
  Index& x = g.ix[k];
  verify_index_info& h = x.info;
  const char* l = x.label;
  bool check = g.mode == Mode::check;
  if (node < 1 || node > h.last_node) {
    problem(g, "%s: node %d named by node %d lies outside 1..last_node %d", l, static_cast<int>(node),
            static_cast<int>(parent), h.last_node);
    return false;
  }
  // The range test above must come first, as the node number indexes this bit set. Stopping at a
  // node already marked is what ends a walk through a cycle.
  if (g.in_tree.test(static_cast<uint32_t>(node))) {
    problem(g, "%s: node %d is reached a second time from node %d (a cycle or a shared subtree)", l,
            static_cast<int>(node), static_cast<int>(parent));
    return false;
  }
  if (depth >= WALK_LEVELS) {
    problem(g, "%s: the tree is deeper than %d levels at node %d", l, WALK_LEVELS, static_cast<int>(node));
    return false;
  }
  // Marked before the read, so a node that turns out unreadable still counts as reached and
  // check_index does not report it again as belonging nowhere.
  g.in_tree.set(static_cast<uint32_t>(node));
  if (depth + 1 > g.deepest) g.deepest = depth + 1;
  // The walk reads the node where the file is held, without a copy.
  const uint8_t* page = page_bytes(g, x, node, f.page);
  if (page == nullptr) {
    problem(g, "%s: node %d cannot be read whole", l, static_cast<int>(node));
    return false;
  }
  int32_t count = get_i16(page);
  // The most entries the page has room for. A count beyond it would send the entry loop past the
  // page's end, so the node is refused; a count that merely breaks the order's limits is reported
  // below and still walked.
  int32_t fit = (PAGE - NODE_HEAD) / h.entry_len;
  if (count < 0 || count > fit) {
    problem(g, "%s: node %d holds the impossible count %d", l, static_cast<int>(node), static_cast<int>(count));
    return false;
  }
  ++h.tree_nodes;
  h.entries += count;
  int32_t link = get_i16(page + NODE_LINK);
  frame_from_bytes(f, node, count, page);
  if (f.leaf) {
    // Entries come in key order, so the first leaf met is the leftmost one and sets the level the
    // other leaves must share. It is recorded in visit mode too, because walk_tree derives the
    // depth from it.
    if (g.leaf_depth < 0) {
      g.leaf_depth = depth;
      if (check && node != 1) problem(g, "%s: the leftmost leaf is node %d, not node 1", l, static_cast<int>(node));
    } else if (check && depth != g.leaf_depth) {
      problem(g, "%s: leaf node %d lies at level %d, the leftmost leaf at level %d", l, static_cast<int>(node),
              depth + 1, static_cast<int>(g.leaf_depth) + 1);
    }
  }
  if (!check) return true;
  // An order of 18 allows 35 entries at most and, except in the root, 17 at least.
  int32_t most = 2 * h.order - 1;
  if (count > most)
    problem(g, "%s: node %d holds %d entries, more than %d", l, static_cast<int>(node), static_cast<int>(count),
            static_cast<int>(most));
  if (depth > 0 && count < h.order - 1)
    problem(g, "%s: node %d holds %d entries, fewer than %d", l, static_cast<int>(node), static_cast<int>(count),
            h.order - 1);
  if (depth == 0 && count == 0) {
    if (link != 0)
      problem(g, "%s: root node %d has no entries but a subtree (node %d)", l, static_cast<int>(node),
              static_cast<int>(link));
    else if (node != 1)
      problem(g, "%s: the index is empty but its root is node %d, not node 1", l, static_cast<int>(node));
  }
  // The link in the node's head names the subtree before the first entry, and each entry names the
  // one after it. An inner node therefore needs a subtree in every entry, and a leaf must have 0
  // there.
  for (int32_t i = 0; i < count; ++i) {
    int32_t child = get_i16(entry_at(page, i, h.entry_len));
    if (f.leaf && child != 0)
      problem(g, "%s: leaf node %d names subtree %d in entry %d", l, static_cast<int>(node), static_cast<int>(child),
              static_cast<int>(i));
    else if (!f.leaf && child == 0)
      problem(g, "%s: inner node %d has no subtree after entry %d", l, static_cast<int>(node), static_cast<int>(i));
  }
  return true;
}

// Follows the free-node list from the header to its closing 0, marking each node in on_free. It
// must run after walk_tree, whose in_tree marks show a node that is in both places. A bad link, a
// repeat or an unreadable node ends the list; a node that is in the tree or has a nonzero count is
// reported and passed over.
void walk_free_nodes(State& g, int k) {
  Index& x = g.ix[k];
  verify_index_info& h = x.info;
  const char* l = x.label;
  g.on_free.clear();
  int32_t n = h.free_node;
  while (n != 0) {
    if (n < 1 || n > h.last_node) {
      if (n != h.free_node)  // a bad free_node itself was reported with the header
        problem(g, "%s: the free-node list names node %d, outside 1..last_node %d", l, static_cast<int>(n),
                h.last_node);
      return;
    }
    if (g.on_free.test(static_cast<uint32_t>(n))) {
      problem(g, "%s: the free-node list runs into node %d a second time (a cycle)", l, static_cast<int>(n));
      return;
    }
    g.on_free.set(static_cast<uint32_t>(n));
    ++h.free_nodes;
    if (g.in_tree.test(static_cast<uint32_t>(n)))
      problem(g, "%s: node %d is both on the free-node list and in the tree", l, static_cast<int>(n));
    if (!read_page(g, x, n, g.page)) {
      problem(g, "%s: free node %d cannot be read whole", l, static_cast<int>(n));
      return;
    }
    if (get_i16(g.page) != 0)
      problem(g, "%s: free node %d holds count %d, not 0", l, static_cast<int>(n), get_i16(g.page));
    n = get_i16(g.page + NODE_LINK);
  }
}

// The verifier's side of the walk: every node judged, every entry handed on;
// a branch that cannot be entered is reported and the rest still walked.
struct Walker {
  State& g;
  int k;
  // Lets walk_tree tell a root that was refused from a tree that was walked with faults further
  // down.
  bool root_entered;
  static constexpr bool stop_at_fault = false;
  bool enter(int32_t node, int32_t parent, int depth, WalkFrame& f) {
    // The qualified name is needed: inside the struct, plain enter would mean this member
    // function.
    bool ok = verify_impl::enter(g, k, node, parent, depth, f);
    if (depth == 0) root_entered = ok;
    return ok;
  }
  bool entry(const uint8_t* e, int32_t node) {
    on_entry(g, k, e, node);
    return true;
  }
};

}  // namespace

// Resets the marks and the previous entry, then walks the tree from its root. It needs header
// fields that passed check_tree_header, since the root and entry length are used as they stand.
void walk_tree(State& g, int k) {
  Index& x = g.ix[k];
  g.in_tree.clear();
  g.leaf_depth = -1;
  g.deepest = 0;
  g.have_prev = false;
  Walker w{g, k, false};
  g.walk_complete = walk_in_key_order(g.stack, x.info.root_node, x.info.entry_len, w);
  if (!w.root_entered) return;
  // Levels count from 1, so a leftmost leaf at depth 2 gives 3; if no leaf was reached, the -1
  // gives 0. The limit below uses deepest instead, because another branch may go further down than
  // the leftmost leaf.
  x.info.depth = g.leaf_depth + 1;
  if (g.mode == Mode::check && g.deepest > READER_LEVELS)
    problem(g, "%s: the tree is %d levels deep; readers of the format follow at most %d", x.label,
            static_cast<int>(g.deepest), static_cast<int>(READER_LEVELS));
}

// Runs the two walks in the order they need, then reports the nodes neither of them marked.
void check_index(State& g, int k) {
  Index& x = g.ix[k];
  walk_tree(g, k);
  walk_free_nodes(g, k);
  int32_t last = x.info.last_node;
  // Page 0 is the header, so the highest node present is pages - 1. With last_node 9 and 7 whole
  // pages, the search ends at node 6.
  int32_t pages = x.info.file_size / PAGE;
  if (last > pages - 1) last = pages - 1;  // missing pages were reported with the header
  // A set bit in the inverted union is a node with no place. With nodes 1 and 2 in the tree, 3 on
  // the free list and 6 the last, nodes 4..6 share one line.
  report_runs(
      1, last,
      [&g](uint32_t w) { return ~(g.in_tree.word(w) | g.on_free.word(w)); },
      [&g, &x](int32_t i, int32_t j) {
        if (i == j)
          problem(g, "%s: node %d is neither in the tree nor on the free-node list", x.label, static_cast<int>(i));
        else
          problem(g, "%s: nodes %d..%d are neither in the tree nor on the free-node list", x.label,
                  static_cast<int>(i), static_cast<int>(j));
      });
}

}  // namespace isam::verify_impl
