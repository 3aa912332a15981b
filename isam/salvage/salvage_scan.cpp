// What the damaged files still tell. Every count, node number, slot number and
// offset read here is judged before it is used, every loop is bounded by a
// bitmap or a fixed limit, and the files are open for reading only.
#include "isam/salvage_scan.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_file.h"

namespace isam::salvage_scan {

namespace {

constexpr int32_t LINE_CAP = 400;

Scan g;

// What the pass over NAME.DAT keeps of each slot (kept_len bytes apiece): each
// index's key, and the free link after the primary key. The walks, the
// confirmations and the free chain then look at slots in any order without a
// host call per slot.
constexpr int32_t KEPT_MOST = 3 * MAX_KEY + 2;
uint8_t kept[MAX_SLOTS * KEPT_MOST];

// An index file of up to 4096 pages (each index of a full file of 65,533
// records with keys of up to 14 bytes) is held whole, since a walk in key
// order jumps between its inner nodes and its leaves; a larger one is read
// 16 pages at a miss. NAME.DAT is read one transfer at a time, in slot order.
constexpr uint32_t INDEX_HOLD = 2u << 20;
constexpr uint32_t INDEX_FILL = 16 * PAGE;
constexpr uint32_t DAT_FILL = TRANSFER;
uint8_t index_buf[INDEX_HOLD];
uint8_t dat_buf[DAT_FILL];

const uint8_t* kept_key(int k, uint32_t slot) {
  return kept + static_cast<int64_t>(slot) * g.kept_len + g.kept_at[k];
}


const char* hex(const uint8_t* p, int32_t n, char* out) { return hex_bytes(p, n, out); }

__attribute__((format(printf, 2, 3))) void set_why(char* why, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(why, sizeof Header::why, fmt, ap);
  va_end(ap);
}

__attribute__((format(printf, 1, 2))) void refuse(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g.r->why, sizeof g.r->why, fmt, ap);
  va_end(ap);
}

bool read_page(int k, int32_t node, uint8_t* buf) {
  if (g.handle[k] < 0 || node < 1) return false;
  if (g.index_held != k) {
    window_open(g.index_window, g.handle[k], g.size[k], index_buf, INDEX_HOLD, INDEX_FILL);
    g.index_held = k;
  }
  const uint8_t* page = window_page(g.index_window, node);
  if (page == nullptr) return false;
  memcpy(buf, page, PAGE);
  return true;
}

// ---- headers ---------------------------------------------------------------------

void read_header(int k) {
  Header& h = g.hx[k];
  if (g.handle[k] < 0) {
    set_why(h.why, "cannot be opened%s%s", g.unopened[k][0] != '\0' ? ": " : "", g.unopened[k]);
    return;
  }
  uint8_t raw[HEADER_LEN];
  if (dos_read_at(g.handle[k], raw, HEADER_LEN, 0) != HEADER_LEN) {
    set_why(h.why, "is shorter than its 40-byte header");
    return;
  }
  h.present = true;
  h.index_no = get_i16(raw + HDR_INDEX_NO);
  h.n_secondary = get_i16(raw + HDR_N_SECONDARY);
  h.key_len = get_i16(raw + HDR_KEY_LEN);
  int16_t entry_len = get_i16(raw + HDR_ENTRY_LEN);
  int16_t order = get_i16(raw + HDR_ORDER);
  h.key_offset = get_i16(raw + HDR_KEY_OFFSET);
  h.record_len = get_i16(raw + HDR_RECORD_LEN);
  h.last_node = get_i16(raw + HDR_LAST_NODE);
  h.root_node = get_i16(raw + HDR_ROOT_NODE);
  h.grow_blocks = get_i16(raw + HDR_GROW_BLOCKS);
  const char* l = g.label[k];
  if (h.index_no != k) {
    set_why(h.why, "has index_no %d, not %d", h.index_no, k);
    return;
  }
  if (h.key_len >= 1 && h.key_len <= MAX_KEY && entry_len == h.key_len + 4 && order == order_of(entry_len)) {
    h.key_ok = true;
  } else if (entry_len >= 5 && entry_len <= MAX_KEY + 4 && order == order_of(entry_len)) {
    report(g, "%s, header, key_len: %d, but entry_len %d and order %d give %d, which is taken", l, h.key_len,
           entry_len, order, entry_len - 4);
    h.key_len = static_cast<int16_t>(entry_len - 4);
    h.key_ok = true;
  } else {
    set_why(h.why, "has key_len %d, entry_len %d and order %d, which do not agree", h.key_len, entry_len, order);
  }
  if (h.key_ok && h.key_offset < 0) {
    h.key_ok = false;
    set_why(h.why, "has the negative key_offset %d", h.key_offset);
  }
  if (h.n_secondary < 0 || h.n_secondary > 2)
    set_why(h.why, "has n_secondary %d, outside 0..2", h.n_secondary);
  else if (h.record_len != 0 && (h.record_len < MIN_RECORD || h.record_len > MAX_RECORD))
    set_why(h.why, "has record_len %d, outside 6..512", h.record_len);
  else if (h.grow_blocks < 1)
    set_why(h.why, "has grow_blocks %d, below 1", h.grow_blocks);
  else
    h.common_ok = true;
  h.tree_ok = h.key_ok && h.last_node >= 1 && h.root_node >= 1 && h.root_node <= h.last_node &&
              (static_cast<int64_t>(h.root_node) + 1) * PAGE <= g.size[k];
}

// Takes the key of index k from its header. False (refused) when it cannot.
bool take_key(int k) {
  const Header& h = g.hx[k];
  const char* what = k == 0 ? "the primary key" : k == 1 ? "the first secondary key" : "the second secondary key";
  if (!h.key_ok) {
    refuse("%s (length and offset) is recorded only in %s, which %s", what, g.label[k], h.why);
    return false;
  }
  int32_t room = k == 0 ? h.key_offset + h.key_len + 2 : h.key_offset + h.key_len;  // + the free link
  if (room > g.record_len) {
    refuse("%s: %s (offset %d, %d bytes) does not fit the %d-byte record", g.label[k], what, h.key_offset, h.key_len,
           static_cast<int>(g.record_len));
    return false;
  }
  g.key_off[k] = h.key_offset;
  g.key_len[k] = h.key_len;
  return true;
}

// The shape from the sound headers, the primary's first. False when refused.
bool settle_shape() {
  int src = -1;
  for (int k = 0; k < 3 && src < 0; ++k)
    if (g.hx[k].common_ok) src = k;
  if (src < 0) {
    refuse("the shape of the file (record length, growth, secondary keys): no index header is sound (%s %s; %s %s)",
           g.label[0], g.hx[0].why, g.label[1], g.hx[1].why);
    return false;
  }
  const Header& h = g.hx[src];
  g.record_len = h.record_len;
  g.grow_blocks = h.grow_blocks;
  g.nsec = h.n_secondary;
  if (src != 0) report(g, "%s, header: it %s; the shape is taken from %s", g.label[0], g.hx[0].why, g.label[src]);
  if (g.record_len == 0) {
    refuse("%s records a file of keys only (record_len 0): salvage brings back the records of a data file",
           g.label[src]);
    return false;
  }
  for (int k = 0; k <= g.nsec; ++k) {
    const Header& o = g.hx[k];
    if (k == src || !o.common_ok) continue;
    if (o.record_len != h.record_len || o.grow_blocks != h.grow_blocks || o.n_secondary != h.n_secondary)
      report(g, "%s, header: record_len %d, grow_blocks %d, n_secondary %d differ from %s's; %s's are taken",
             g.label[k], o.record_len, o.grow_blocks, o.n_secondary, g.label[src], g.label[src]);
  }
  for (int k = 0; k <= g.nsec; ++k)
    if (!take_key(k)) return false;
  return true;
}

// ---- what the indexes name ---------------------------------------------------------

// Every counted entry of every page of index k whose key matches its slot's
// bytes confirms that slot: stale entries beyond a node's count are not looked at.
void confirm_by_pages(int k, int32_t hw_file) {
  int32_t entry_len = g.key_len[k] + 4;
  int32_t fit = (PAGE - NODE_HEAD) / entry_len;
  int32_t last = g.size[k] / PAGE - 1;
  if (last > MAX_NODES - 1) last = MAX_NODES - 1;
  for (int32_t node = 1; node <= last; ++node) {
    if (!read_page(k, node, g.page)) continue;
    int32_t count = get_i16(g.page);
    if (count < 1 || count > fit) continue;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* e = entry_at(g.page, i, entry_len);
      uint16_t slot = get_u16(e + ENTRY_RECNO);
      if (slot < 1 || slot >= hw_file || g.confirmed.test(slot) || !g.slot_read.test(slot)) continue;
      if (memcmp(kept_key(k, slot), e + ENTRY_KEY, static_cast<size_t>(g.key_len[k])) == 0) g.confirmed.set(slot);
    }
  }
}

struct TreeWalk;
bool tree_entry(TreeWalk& w, const uint8_t* e, int32_t node, int32_t hw_file);
bool tree_enter(TreeWalk& w, int32_t node, int depth, WalkFrame& f);

// The salvage's side of the walk: the first fault in a tree makes the whole
// index untrusted, so it stops the walk.
struct TreeWalk {
  int k;  // the index walked
  int32_t entry_len, order, leaf_depth, highest;
  bool have_prev;
  uint16_t prev_slot;
  int32_t hw_file;  // slots below it lie in the data file
  static constexpr bool stop_at_fault = true;
  bool enter(int32_t node, int32_t, int depth, WalkFrame& f) { return tree_enter(*this, node, depth, f); }
  bool entry(const uint8_t* e, int32_t node) { return tree_entry(*this, e, node, hw_file); }
};

__attribute__((format(printf, 3, 4))) bool tree_fault(const TreeWalk& w, int32_t node, const char* fmt, ...) {
  char what[LINE_CAP];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  report(g, "%s, node %d, %s", g.label[w.k], static_cast<int>(node), what);
  return false;
}

// Primary keys ascend strictly; secondary entries by key, then by slot.
bool tree_entry(TreeWalk& w, const uint8_t* e, int32_t node, int32_t hw_file) {
  const uint8_t* key = e + ENTRY_KEY;
  uint16_t slot = get_u16(e + ENTRY_RECNO);
  int32_t len = g.key_len[w.k];
  size_t n = static_cast<size_t>(len);
  char a[2 * MAX_KEY + 1];
  if (slot < 1 || slot > MAX_NEXT_NEW - 1)
    return tree_fault(w, node, "recno: key %s names slot %u", hex(key, len, a), slot);
  if (g.walked.test(slot)) return tree_fault(w, node, "recno: slot %u is named a second time", slot);
  int c = w.have_prev ? memcmp(g.prev_key, key, n) : -1;
  if (c > 0 || (c == 0 && (w.k == 0 || w.prev_slot >= slot)))
    return tree_fault(w, node, "key: %s is out of order", hex(key, len, a));
  memcpy(g.prev_key, key, n);
  w.have_prev = true;
  w.prev_slot = slot;
  g.walked.set(slot);
  if (slot > w.highest) w.highest = slot;
  if (slot < hw_file && g.slot_read.test(slot) && memcmp(kept_key(w.k, slot), key, n) != 0)
    g.walk_mismatch.set(slot);
  return true;
}

// Reads node `node` into f, the frame at `depth`, and judges it.
bool tree_enter(TreeWalk& w, int32_t node, int depth, WalkFrame& f) {
  const Header& h = g.hx[w.k];
  if (node < 1 || node > h.last_node) return tree_fault(w, node, "number: outside 1..last_node %d", h.last_node);
  if (g.visited.test(static_cast<uint32_t>(node))) return tree_fault(w, node, "link: reached a second time (a cycle)");
  if (depth >= WALK_LEVELS) return tree_fault(w, node, "link: the tree is deeper than %d levels", WALK_LEVELS);
  g.visited.set(static_cast<uint32_t>(node));
  if (!read_page(w.k, node, f.page)) return tree_fault(w, node, "page: beyond the end of the file");
  int32_t count = get_i16(f.page);
  int32_t link = get_i16(f.page + NODE_LINK);
  if (count < 0 || count > 2 * w.order - 1)
    return tree_fault(w, node, "count: %d entries are impossible", static_cast<int>(count));
  if (depth > 0 && count < w.order - 1)
    return tree_fault(w, node, "count: %d entries, fewer than a node keeps", static_cast<int>(count));
  if (depth == 0 && count == 0 && (link != 0 || node != 1))
    return tree_fault(w, node, "count: an empty root, which only node 1 can be");
  frame_from_page(f, node, count);
  for (int32_t i = 0; i < count; ++i)
    if ((get_i16(entry_at(f.page, i, w.entry_len) + ENTRY_CHILD) == 0) != f.leaf)
      return tree_fault(w, node, "child: entry %d does not match the node's kind", static_cast<int>(i));
  if (f.leaf) {
    if (w.leaf_depth < 0) w.leaf_depth = depth;
    else if (depth != w.leaf_depth) return tree_fault(w, node, "link: a leaf at another level than the first");
  }
  return true;
}

// Walks index k in key order. True when it walked whole: then `walked` holds
// the slot of each of its entries, and `walk_mismatch` those whose bytes
// differ from their entry's key.
bool walk_index(int k, int32_t hw_file, int32_t* highest) {
  const Header& h = g.hx[k];
  memset(&g.walked, 0, sizeof g.walked);
  memset(&g.walk_mismatch, 0, sizeof g.walk_mismatch);
  memset(&g.visited, 0, sizeof g.visited);
  if (!h.present) return false;
  if (!h.tree_ok) {
    report(g, "%s, header: root_node %d or last_node %d cannot be right", g.label[k], h.root_node, h.last_node);
    return false;
  }
  TreeWalk w{k, g.key_len[k] + 4, order_of(g.key_len[k] + 4), -1, 0, false, 0, hw_file};
  if (!walk_in_key_order(g.stack, h.root_node, w.entry_len, w)) return false;
  *highest = w.highest;
  return true;
}

// ---- the data file ------------------------------------------------------------------

bool read_dat_header() {
  uint8_t raw[DAT_HEADER_LEN];
  if (g.handle[DAT] < 0) {
    refuse("%s cannot be opened%s%s; the records live there", g.label[DAT], g.unopened[DAT][0] != '\0' ? ": " : "",
           g.unopened[DAT]);
    return false;
  }
  if (dos_read_at(g.handle[DAT], raw, DAT_HEADER_LEN, 0) != DAT_HEADER_LEN) {
    refuse("%s is shorter than its 6-byte header", g.label[DAT]);
    return false;
  }
  g.next_new = get_u16(raw);
  g.free_head = get_u16(raw + 2);
  g.dat_header_ok = g.next_new >= 1 && g.next_new <= MAX_NEXT_NEW;
  if (!g.dat_header_ok)
    report(g, "%s, header, next_new: %u lies outside 1..%d; the slots are judged up to the end of the file",
           g.label[DAT], g.next_new, MAX_NEXT_NEW);
  return true;
}

// The free chain ends at a damaged link: the slot that holds it may as well
// be a record that a damaged free_head or link led into, so it is judged by
// itself, like the slots the chain no longer reaches.
void chain_broken(uint32_t from) {
  g.chain_damaged = true;
  g.on_chain.unset(from);
}

// Walks the free chain from free_head; stops at its end or at the first damage.
void walk_chain() {
  uint32_t slot = g.free_head;
  uint32_t from = 0;  // 0: the header's free_head names it
  char where[32];
  while (slot != 0) {
    if (from == 0) snprintf(where, sizeof where, "header, free_head");
    else snprintf(where, sizeof where, "slot %u, free_link", from);
    if (slot >= static_cast<uint32_t>(g.hw)) {
      report(g, "%s, %s: names slot %u, outside the slots handed out (1..%d)", g.label[DAT], where, slot,
             static_cast<int>(g.hw - 1));
      chain_broken(from);
      return;
    }
    if (g.on_chain.test(slot)) {
      report(g, "%s, %s: the free chain runs into slot %u a second time (a cycle)", g.label[DAT], where, slot);
      chain_broken(from);
      return;
    }
    if (!g.slot_read.test(slot)) {
      report(g, "%s, slot %u: on the free chain, but beyond the end of the file", g.label[DAT], slot);
      chain_broken(from);
      return;
    }
    g.on_chain.set(slot);
    from = slot;
    slot = get_u16(kept_key(0, slot) + g.key_len[0]);
  }
}

// A chain that walked to its end may still be wrong: the indexes say so.
// The slots are taken 64 at a time: next_new may hand out tens of thousands.
void cross_check_chain() {
  int32_t conflicts = 0, missing = 0;
  uint32_t first = 0;
  for (int32_t base = 0; base < g.hw; base += 64) {
    const uint32_t w = static_cast<uint32_t>(base) >> 6;
    uint64_t judged = ~uint64_t{0};  // slots 1..hw-1 of this word
    if (base == 0) judged &= ~uint64_t{1};
    if (g.hw - base < 64) judged &= (uint64_t{1} << (g.hw - base)) - 1;
    const uint64_t chain = g.on_chain.word(w) & judged;
    const uint64_t in_use = (g.tree_whole ? g.named.word(w) : g.confirmed.word(w)) & judged;
    if (const uint64_t both = chain & in_use; both != 0) {
      if (conflicts == 0) first = static_cast<uint32_t>(base + std::countr_zero(both));
      conflicts += std::popcount(both);
    }
    if (g.tree_whole) missing += std::popcount(judged & ~chain & ~in_use);
  }
  if (conflicts > 0) {
    report(g, "%s, slot %u, free_link: on the free chain, but an index entry names it (%d such slots)",
           g.label[DAT], first, static_cast<int>(conflicts));
    g.chain_damaged = true;
  }
  if (missing > 0 && !g.chain_damaged)
    report(g,
           "%s: %d slots are neither on the free chain nor named by an index that walks whole; "
           "those not all zero are kept",
           g.label[DAT], static_cast<int>(missing));
}

// One pass over NAME.DAT in slot order, in large transfers: which slots come
// whole, which of them are all zero, and their keys and free links.
void read_all_slots() {
  g.kept_len = 0;
  for (int k = 0; k <= g.nsec; ++k) {
    g.kept_at[k] = g.kept_len;
    g.kept_len += g.key_len[k] + (k == 0 ? 2 : 0);
  }
  const int32_t end = first_past_end(g);
  for (int32_t n = 1; n < end; ++n) {
    const uint8_t* p = window_bytes(g.dat_window, static_cast<int64_t>(n) * g.record_len,
                                    static_cast<uint32_t>(g.record_len));
    if (p == nullptr) continue;
    g.slot_read.set(static_cast<uint32_t>(n));
    bool zero = true;
    for (int32_t i = 0; i < g.record_len && zero; ++i) zero = p[i] == 0;
    if (zero) g.slot_zero.set(static_cast<uint32_t>(n));
    uint8_t* to = kept + static_cast<int64_t>(n) * g.kept_len;
    for (int k = 0; k <= g.nsec; ++k) {
      const int32_t len = g.key_len[k] + (k == 0 ? 2 : 0);
      memcpy(to + g.kept_at[k], p + g.key_off[k], static_cast<size_t>(len));
    }
  }
}

bool settle_slots() {
  int64_t fit = g.size[DAT] / g.record_len;  // slots 1..fit-1 lie whole in the file
  int32_t hw_file = static_cast<int32_t>(fit > MAX_NEXT_NEW ? MAX_NEXT_NEW : fit);
  if (hw_file < 1) hw_file = 1;
  read_all_slots();
  for (int k = 0; k <= g.nsec; ++k) confirm_by_pages(k, hw_file);
  // Every index that walks whole names records: a slot any of them names is one.
  int32_t highest_named = 0;
  for (int k = 0; k <= g.nsec; ++k) {
    int32_t highest = 0;
    if (!walk_index(k, hw_file, &highest)) continue;
    if (!g.tree_whole && k > 0) report(g, "%s walks whole: its entries tell which slots hold records", g.label[k]);
    g.tree_whole = true;
    if (highest > highest_named) highest_named = highest;
    g.named.add(g.walked);
    g.mismatch.add(g.walk_mismatch);
  }
  if (!g.tree_whole) report(g, "%s: no index walks whole; the records are told by the data file", g.label[DAT]);
  int32_t highest_confirmed = 0;
  for (int32_t i = hw_file - 1; i >= 1 && highest_confirmed == 0; --i)
    if (g.confirmed.test(static_cast<uint32_t>(i))) highest_confirmed = i;
  if (g.dat_header_ok && highest_confirmed >= g.next_new) {
    report(g, "%s, header, next_new: %u, but an index entry names slot %d with its key; the slots are judged up to "
           "the end of the file", g.label[DAT], g.next_new, static_cast<int>(highest_confirmed));
    g.dat_header_ok = false;
  }
  if (g.dat_header_ok && g.tree_whole && highest_named >= g.next_new) {
    report(g, "%s, header, next_new: %u, but an index entry names slot %d; the records are told by the data file",
           g.label[DAT], g.next_new, static_cast<int>(highest_named));
    g.tree_whole = false;
  }
  g.hw = g.dat_header_ok ? g.next_new : hw_file;
  if (!g.dat_header_ok && g.tree_whole && highest_named + 1 > g.hw) g.hw = highest_named + 1;
  g.chain_damaged = !g.dat_header_ok;
  walk_chain();
  cross_check_chain();
  if (g.chain_damaged)
    report(g, "%s: the free chain is damaged; %s", g.label[DAT],
           g.tree_whole ? "an index that walks whole tells which slots hold records"
                        : "each slot is told by its contents and the index entries that survive");
  return true;
}

}  // namespace

void report(Scan& s, const char* fmt, ...) {
  char line[LINE_CAP];
  va_list ap;
  va_start(ap, fmt);
  send_line(s.report, s.ctx, line, sizeof line, fmt, ap);
  va_end(ap);
}

bool slot_whole(const Scan& s, int32_t n) {
  return n >= 1 && (static_cast<int64_t>(n) + 1) * s.record_len <= s.size[DAT];
}

int32_t first_past_end(const Scan& s) {
  if (s.record_len < 1) return 1;
  int64_t fit = s.size[DAT] / s.record_len;  // slots 1..fit-1 lie whole in the file
  return fit < 1 ? 1 : fit > MAX_SLOTS ? MAX_SLOTS : static_cast<int32_t>(fit);
}

bool read_slot(Scan& s, int32_t n) {
  if (!slot_whole(s, n) || s.record_len < 1 || s.record_len > MAX_RECORD) return false;
  const uint8_t* p = window_bytes(s.dat_window, static_cast<int64_t>(n) * s.record_len,
                                  static_cast<uint32_t>(s.record_len));
  if (p == nullptr) return false;
  memcpy(s.record, p, static_cast<size_t>(s.record_len));
  return true;
}

Scan& scan_start(const char* dir, const char* name, salvage_report_fn report_fn, void* ctx, salvage_result* r) {
  memset(&g, 0, sizeof g);
  g.report = report_fn;
  g.ctx = ctx;
  g.r = r;
  int n = snprintf(g.base, sizeof g.base, "%s%s", dir, name);
  bool base_ok = n > 0 && n < PATH_CAP;
  for (int k = 0; k < 4; ++k) {
    snprintf(g.label[k], LABEL_CAP, "%.40s%s", name, EXT[k]);
    g.handle[k] = -1;
    g.size[k] = -1;
    char path[PATH_CAP + 8];
    if (!base_ok) {
      snprintf(g.unopened[k], sizeof g.unopened[k], "the path is too long");
      continue;
    }
    snprintf(path, sizeof path, "%s%s", g.base, EXT[k]);
    g.handle[k] = dos_open(path, DosAccess::read);
    if (g.handle[k] >= 0) g.size[k] = dos_file_size(g.handle[k]);
    else snprintf(g.unopened[k], sizeof g.unopened[k], "%s", dos_error_text());
  }
  g.index_held = -1;
  window_open(g.dat_window, g.handle[DAT], g.size[DAT], dat_buf, DAT_FILL, DAT_FILL);
  return g;
}

bool scan_files(Scan& s) {
  for (int k = 0; k < 3; ++k) read_header(k);
  if (!settle_shape() || !read_dat_header() || !settle_slots()) return false;
  salvage_result& r = *s.r;
  r.key_len = static_cast<int16_t>(s.key_len[0]);
  r.key_offset = static_cast<int16_t>(s.key_off[0]);
  r.record_len = static_cast<int16_t>(s.record_len);
  r.grow_blocks = static_cast<int16_t>(s.grow_blocks);
  r.n_secondary = static_cast<int16_t>(s.nsec);
  for (int k = 1; k <= s.nsec; ++k) {
    r.sec_offset[k - 1] = static_cast<int16_t>(s.key_off[k]);
    r.sec_len[k - 1] = static_cast<int16_t>(s.key_len[k]);
  }
  r.slots_looked_at = s.hw - 1;
  r.free_chain_damaged = s.chain_damaged;
  r.index_whole = s.tree_whole;
  return true;
}

void scan_finish(Scan& s) {
  for (int16_t& h : s.handle) {
    if (h >= 0) dos_close(h);
    h = -1;
  }
}

}  // namespace isam::salvage_scan
