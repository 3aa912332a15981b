// The model's rules, one routine per step of the formats' algorithms. Every
// routine works on the whole-file images of format_model.h; a page read is a
// copy out of the image and a page write a copy back in.
#include "format_model.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace fmodel {
namespace {

// ---- Little-endian words -----------------------------------------------------
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, int v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t((v >> 8) & 0xFF);
}

// The offsets of the header, node and data file fields are isam_layout's.
using namespace isam_layout;
constexpr int MAX_LEVELS = 8;  // more than the format allows, so that a deeper tree is seen, not overrun

constexpr int32_t ANY = -1;  // a search argument's record number that equals every entry's

// One open index: its image and the values of its header.
struct Index {
  Bytes* img;
  int key_len() const { return get16(img->data() + H_KEY_LEN); }
  int entry_len() const { return get16(img->data() + H_ENTRY_LEN); }
  int order() const { return get16(img->data() + H_ORDER); }
  int field(int off) const { return get16(img->data() + off); }
  void set(int off, int v) { put16(img->data() + off, v); }
};

struct PathEntry {
  int node, pos;
};
struct Path {
  PathEntry e[MAX_LEVELS];
  int level = -1;
  void push(int node, int pos) {
    if (level + 1 >= MAX_LEVELS) throw std::runtime_error("model: tree deeper than the path");
    e[++level] = {node, pos};
  }
  PathEntry& top() { return e[level]; }
};

int count(const uint8_t* n) { return get16(n + N_COUNT); }
int link(const uint8_t* n) { return get16(n + N_LINK); }
uint8_t* entry(uint8_t* n, int el, int i) { return n + N_ENTRIES + i * el; }
const uint8_t* entry(const uint8_t* n, int el, int i) { return n + N_ENTRIES + i * el; }
int child(const uint8_t* n, int el, int i) { return get16(entry(n, el, i)); }

void read_node(const Index& x, uint8_t* buf, int node) {
  size_t off = size_t(node) * PAGE;
  if (node <= 0 || off + PAGE > x.img->size()) throw std::runtime_error("model: read beyond the index");
  std::memcpy(buf, x.img->data() + off, PAGE);
}
void write_node(Index& x, const uint8_t* buf, int node) {
  size_t off = size_t(node) * PAGE;
  if (x.img->size() < off + PAGE) x.img->resize(off + PAGE, 0);
  std::memcpy(x.img->data() + off, buf, PAGE);
}

// The node number the next allocation takes: the head of the free list, else
// one past the high-water mark.
int next_alloc(const Index& x) { return x.field(H_FREE) ? x.field(H_FREE) : x.field(H_LAST) + 1; }

int store_new_node(Engine& e, Index& x, const uint8_t* buf) {
  int n = x.field(H_FREE);
  if (n == 0) {
    e.drive_free -= PAGE;
    n = x.field(H_LAST) + 1;
    x.set(H_LAST, n);
  } else {
    uint8_t spare[PAGE];
    read_node(x, spare, n);
    x.set(H_FREE, link(spare));
    ++e.rules.node_reused;
  }
  write_node(x, buf, n);
  return n;
}

// The page keeps its entry bytes; only its head says it is free.
void release_node(Index& x, uint8_t* buf, int node) {
  put16(buf + N_LINK, x.field(H_FREE));
  put16(buf + N_COUNT, 0);
  write_node(x, buf, node);
  x.set(H_FREE, node);
}

// ---- Order and search ------------------------------------------------------------
int compare_entry(const uint8_t* key, int32_t recno, const uint8_t* ent, int key_len) {
  for (int i = 0; i < key_len; ++i)
    if (key[i] != ent[E_KEY + i]) return int(key[i]) - int(ent[E_KEY + i]);
  if (recno == ANY) return 0;
  uint16_t r = uint16_t(recno), s = get16(ent + E_RECNO);
  return r < s ? -1 : r > s ? 1 : 0;
}

// Descends from the root into buf; 0 when an equal entry is found (it stands
// at the top entry's pos + 1), 1 when none exists (the top is a leaf).
int search_index(const Index& x, uint8_t* buf, Path& path, const uint8_t* key, int32_t recno) {
  int el = x.entry_len(), kl = x.key_len();
  path.level = -1;
  int n = x.field(H_ROOT);
  while (n != 0) {
    read_node(x, buf, n);
    int result = 1, i = 0;
    for (; i < count(buf); ++i) {
      result = compare_entry(key, recno, entry(buf, el, i), kl);
      if (result <= 0) break;
    }
    int p = i - 1;
    path.push(n, p);
    if (result == 0) return 0;
    n = p == -1 ? link(buf) : child(buf, el, p);
  }
  return 1;
}

// ---- Insertion ---------------------------------------------------------------------
void insert_entry(const uint8_t* ent, int el, uint8_t* node, int pos) {
  int i = pos + 1, c = count(node);
  if (c > i) std::memmove(entry(node, el, i + 1), entry(node, el, i), size_t((c - i) * el));
  std::memcpy(entry(node, el, i), ent, size_t(el));
  put16(node + N_COUNT, c + 1);
}

int insert_key(Engine& e, Index& x, const uint8_t* key, int32_t recno) {
  int el = x.entry_len(), kl = x.key_len(), m = x.order();
  int old_root = x.field(H_ROOT);
  uint8_t node_buf[PAGE], split_left[PAGE];
  Path path;
  if (search_index(x, node_buf, path, key, recno) == 0) return 0;
  uint8_t pending[64] = {};
  put16(pending + E_CHILD, 0);
  put16(pending + E_RECNO, recno == ANY ? 0xFFFF : int(recno));
  std::memcpy(pending + E_KEY, key, size_t(kl));
  int l = path.level;
  int cur = path.e[l].node;
  bool leaf = true;
  while (cur != 0) {
    insert_entry(pending, el, node_buf, path.e[l].pos);
    if (count(node_buf) < 2 * m) {
      write_node(x, node_buf, cur);
      return 1;
    }
    ++(leaf ? e.rules.leaf_split : e.rules.inner_split);
    leaf = false;
    // Left half: the first m - 1 entries, in place, the rest zeroed. Right
    // half: the last m entries over whatever the buffer held before.
    std::memcpy(split_left, node_buf, PAGE);
    put16(split_left + N_COUNT, m - 1);
    put16(e.split_right + N_COUNT, m);
    put16(e.split_right + N_LINK, child(node_buf, el, m - 1));
    std::memcpy(pending + E_RECNO, entry(node_buf, el, m - 1) + E_RECNO, size_t(kl + 2));
    std::memcpy(entry(e.split_right, el, 0), entry(node_buf, el, m), size_t(m * el));
    std::memset(entry(split_left, el, m - 1), 0, size_t((m + 1) * el));
    write_node(x, split_left, cur);
    int fresh = next_alloc(x);
    store_new_node(e, x, e.split_right);
    put16(pending, fresh);
    if (--l >= 0) {
      cur = path.e[l].node;
      read_node(x, node_buf, cur);
    } else {
      cur = 0;
    }
  }
  // The root split: a new root of one entry over the old root and the new node.
  ++e.rules.new_root;
  std::memset(node_buf, 0, PAGE);
  put16(node_buf + N_COUNT, 1);
  put16(node_buf + N_LINK, old_root);
  std::memcpy(entry(node_buf, el, 0), pending, size_t(el));
  x.set(H_ROOT, next_alloc(x));
  store_new_node(e, x, node_buf);
  return 1;
}

// ---- Deletion ------------------------------------------------------------------------
void remove_entry(uint8_t* node, int el, int i) {
  if (i == 0) put16(node + N_LINK, child(node, el, 0));
  uint8_t* from = entry(node, el, i + 1);
  std::memmove(entry(node, el, i), from, size_t(node + PAGE - from));
  std::memset(node + PAGE - el, 0, size_t(el));
  put16(node + N_COUNT, count(node) - 1);
}

// The key and the record number in front of it; the target keeps its child.
void copy_key_part(int kl, const uint8_t* from_ent, uint8_t* to_ent) {
  std::memcpy(to_ent + E_RECNO, from_ent + E_RECNO, size_t(kl + 2));
}

struct Deletion {
  Index& x;
  Path& path;
  uint8_t node_buf[PAGE], sibling_buf[PAGE], parent_buf[PAGE];
  int cur_node = 0, sib_node = 0, par_node = 0;
  int el, kl;
  Deletion(Index& ix, Path& p) : x(ix), path(p), el(ix.entry_len()), kl(ix.key_len()) {}

  void take_successor(int i) {
    path.top().pos += 1;
    int s = child(node_buf, el, i);
    for (;;) {
      read_node(x, parent_buf, s);
      path.push(s, -1);
      if (link(parent_buf) == 0) break;
      s = link(parent_buf);
    }
    copy_key_part(kl, entry(parent_buf, el, 0), entry(node_buf, el, i));
    write_node(x, node_buf, cur_node);
    cur_node = s;
    std::memcpy(node_buf, parent_buf, PAGE);
  }

  void borrow_right(int j) {
    int n = count(node_buf);
    uint8_t* sep = entry(parent_buf, el, j);
    copy_key_part(kl, sep, entry(node_buf, el, n));
    put16(entry(node_buf, el, n), link(sibling_buf));
    put16(node_buf + N_COUNT, n + 1);
    copy_key_part(kl, entry(sibling_buf, el, 0), sep);
    remove_entry(sibling_buf, el, 0);
    write_node(x, node_buf, cur_node);
    write_node(x, sibling_buf, sib_node);
    write_node(x, parent_buf, par_node);
  }

  void borrow_left(int j) {
    uint8_t* sep = entry(parent_buf, el, j);
    insert_entry(sep, el, node_buf, -1);
    put16(entry(node_buf, el, 0), link(node_buf));
    int t = count(sibling_buf) - 1;
    copy_key_part(kl, entry(sibling_buf, el, t), sep);
    put16(sibling_buf + N_COUNT, t);
    put16(node_buf + N_LINK, child(sibling_buf, el, t));
    write_node(x, node_buf, cur_node);
    write_node(x, sibling_buf, sib_node);
    write_node(x, parent_buf, par_node);
  }

  void merge_right(int j) {
    int n = count(node_buf), sc = count(sibling_buf);
    put16(entry(node_buf, el, n), link(sibling_buf));
    copy_key_part(kl, entry(parent_buf, el, j), entry(node_buf, el, n));
    std::memcpy(entry(node_buf, el, n + 1), entry(sibling_buf, el, 0), size_t(sc * el));
    put16(node_buf + N_COUNT, n + sc + 1);
    write_node(x, node_buf, cur_node);
    release_node(x, sibling_buf, sib_node);
    std::memcpy(node_buf, parent_buf, PAGE);
    int saved_link = link(node_buf);
    remove_entry(node_buf, el, j);
    put16(node_buf + N_LINK, saved_link);
    cur_node = par_node;
  }
};

int delete_key(Engine& e, Index& x, const uint8_t* key, int32_t recno) {
  Path path;
  Deletion d(x, path);
  int el = d.el, m = x.order();
  if (search_index(x, d.node_buf, path, key, recno) == 1) return 0;
  int l = path.level;
  int i = path.e[l].pos + 1;
  e.cur_recno = get16(entry(d.node_buf, el, i) + E_RECNO);
  d.cur_node = path.e[l].node;
  if (link(d.node_buf) != 0) {
    ++e.rules.successor;
    d.take_successor(i);
    i = 0;
    l = path.level;
  }
  remove_entry(d.node_buf, el, i);
  while (count(d.node_buf) < m - 1) {
    if (d.cur_node == x.field(H_ROOT)) break;
    --l;
    int j = 1 + path.e[l].pos;
    d.par_node = path.e[l].node;
    read_node(x, d.parent_buf, d.par_node);
    if (j < count(d.parent_buf)) {
      d.sib_node = child(d.parent_buf, el, j);
      read_node(x, d.sibling_buf, d.sib_node);
      if (count(d.sibling_buf) >= m) {
        ++e.rules.borrow_right;
        d.borrow_right(j);
        return 1;
      }
      ++e.rules.merge;
      d.merge_right(j);
    } else {
      j -= 1;
      d.sib_node = j == 0 ? link(d.parent_buf) : child(d.parent_buf, el, j - 1);
      read_node(x, d.sibling_buf, d.sib_node);
      if (count(d.sibling_buf) >= m) {
        ++e.rules.borrow_left;
        d.borrow_left(j);
        return 1;
      }
      ++e.rules.merge_last_child;
      uint8_t spare[PAGE];
      std::memcpy(spare, d.node_buf, PAGE);
      std::memcpy(d.node_buf, d.sibling_buf, PAGE);
      std::memcpy(d.sibling_buf, spare, PAGE);
      std::swap(d.cur_node, d.sib_node);
      d.merge_right(j);
    }
  }
  if (count(d.node_buf) != 0) {
    write_node(x, d.node_buf, d.cur_node);
    return 1;
  }
  int new_root = link(d.node_buf);
  x.set(H_ROOT, new_root);
  if (new_root != 0) {
    ++e.rules.root_collapse;
    release_node(x, d.node_buf, d.cur_node);
  } else {
    ++e.rules.emptied;
    x.set(H_ROOT, 1);
    write_node(x, d.node_buf, d.cur_node);
  }
  return 1;
}

// ---- The data file -----------------------------------------------------------------------

uint16_t store_new_record(Engine& e, File& f, const uint8_t* rec) {
  Bytes& d = f.images.at(".DAT");
  const Shape& s = f.shape;
  int rl = s.record_len, link_at = s.key_offset + s.key_len;
  uint16_t slot;
  uint16_t free_head = get16(d.data() + D_FREE_HEAD);
  if (free_head == 0) {
    ++e.rules.slot_from_end;
    e.drive_free -= rl;
    slot = get16(d.data() + D_NEXT_NEW);
    if (slot < e.slot_limit) put16(d.data() + D_NEXT_NEW, slot + 1);
  } else {
    ++e.rules.slot_reused;
    slot = free_head;
    put16(d.data() + D_FREE_HEAD, get16(d.data() + size_t(slot) * size_t(rl) + size_t(link_at)));
  }
  int32_t offset = int32_t(slot) * rl;
  int32_t counted = int32_t(get16(d.data() + D_GROW_COUNT)) * PAGE * s.grow_blocks;
  if (counted - rl < offset) {
    ++e.rules.growth;
    d.resize(d.size() + size_t(s.grow_blocks) * PAGE, 0);
    put16(d.data() + D_GROW_COUNT, get16(d.data() + D_GROW_COUNT) + 1);
  }
  if (d.size() < size_t(offset + rl)) d.resize(size_t(offset + rl), 0);
  std::memcpy(d.data() + offset, rec, size_t(rl));
  return slot;
}

// The slot receives the caller's image with the chain link in place of the
// two bytes after the primary key.
void release_record(File& f, const uint8_t* rec, uint16_t slot) {
  Bytes& d = f.images.at(".DAT");
  const Shape& s = f.shape;
  size_t at = size_t(slot) * size_t(s.record_len);
  if (d.size() < at + size_t(s.record_len)) throw std::runtime_error("model: slot beyond the data file");
  std::memcpy(d.data() + at, rec, size_t(s.record_len));
  std::memcpy(d.data() + at + size_t(s.key_offset + s.key_len), d.data() + D_FREE_HEAD, 2);
  put16(d.data() + D_FREE_HEAD, slot);
}

Index index_of(File& f, int i) { return Index{&f.images.at(index_ext(i))}; }

Bytes new_index(const Shape& s, const char* base_name, int index_no, int key_offset, int key_len) {
  Bytes b(2 * PAGE, 0);
  std::strncpy(reinterpret_cast<char*>(b.data() + H_NAME), base_name, 8);
  uint8_t* h = b.data();
  put16(h + H_INDEX_NO, index_no);
  put16(h + H_N_SEC, s.n_sec);
  put16(h + H_KEY_LEN, key_len);
  put16(h + H_ENTRY_LEN, key_len + E_KEY);
  put16(h + H_ORDER, ((PAGE - N_ENTRIES) / (key_len + E_KEY)) >> 1);
  put16(h + H_KEY_OFF, key_offset);
  put16(h + H_REC_LEN, s.record_len);
  put16(h + H_LAST, 1);
  put16(h + H_FREE, 0);
  put16(h + H_ROOT, 1);
  put16(h + H_GROW, s.grow_blocks);
  return b;
}

void walk_node(const Index& x, int node, std::vector<std::pair<Bytes, uint16_t>>& out, int depth) {
  if (node == 0) return;
  if (depth > MAX_LEVELS) throw std::runtime_error("model: walk deeper than the path");
  uint8_t buf[PAGE];
  read_node(x, buf, node);
  int el = x.entry_len(), kl = x.key_len();
  walk_node(x, link(buf), out, depth + 1);
  for (int i = 0; i < count(buf); ++i) {
    const uint8_t* en = entry(buf, el, i);
    out.emplace_back(Bytes(en + E_KEY, en + E_KEY + kl), get16(en + E_RECNO));
    walk_node(x, child(buf, el, i), out, depth + 1);
  }
}

}  // namespace

int tree_depth(const File& f, const char* ext) {
  Index x{const_cast<Bytes*>(&f.images.at(ext))};
  uint8_t buf[PAGE];
  int depth = 0;
  for (int n = x.field(H_ROOT); n != 0 && depth <= MAX_LEVELS; n = link(buf)) {
    read_node(x, buf, n);
    ++depth;
  }
  return depth;
}

std::string index_ext(int i) { return i == 0 ? ".IXP" : ".IX" + std::to_string(i); }

void create(File& f, const Shape& s, const char* base_name) {
  f.shape = s;
  f.images.clear();
  f.images[".IXP"] = new_index(s, base_name, 0, s.key_offset, s.key_len);
  if (s.record_len == 0) return;
  Bytes d(size_t(s.grow_blocks) * PAGE, 0);
  for (int b = 0; b < s.grow_blocks; ++b) {
    put16(d.data() + b * PAGE + D_NEXT_NEW, 1);
    put16(d.data() + b * PAGE + D_GROW_COUNT, 1);
  }
  f.images[".DAT"] = d;
  for (int i = 1; i <= s.n_sec; ++i)
    f.images[index_ext(i)] = new_index(s, base_name, i, s.sec_off[i - 1], s.sec_len[i - 1]);
}

int add_record(Engine& e, File& f, const uint8_t* record) {
  const Shape& s = f.shape;
  Index p = index_of(f, 0);
  const uint8_t* key = record + s.key_offset;
  e.status = 0;
  if (e.drive_free <= 1024) {
    e.status = -5;
    return 0;
  }
  // A full data file refuses the add before anything is written, so that the
  // last slot is never handed out twice.
  if (s.record_len != 0) {
    const Bytes& d = f.images.at(".DAT");
    if (get16(d.data() + D_FREE_HEAD) == 0 && get16(d.data() + D_NEXT_NEW) >= e.slot_limit) {
      e.status = -6;
      return 0;
    }
  }
  if (insert_key(e, p, key, ANY) == 0) {
    e.status = 4;
    return 0;
  }
  if (s.record_len == 0) return 1;
  uint16_t slot = store_new_record(e, f, record);
  // The placeholder may have moved up in a split: the search finds it where it
  // now stands, and its node is written with the slot number.
  uint8_t buf[PAGE];
  Path path;
  if (search_index(p, buf, path, key, ANY) != 0) throw std::runtime_error("model: new key lost");
  put16(entry(buf, p.entry_len(), path.top().pos + 1) + E_RECNO, slot);
  write_node(p, buf, path.top().node);
  for (int i = 1; i <= s.n_sec; ++i) {
    Index x = index_of(f, i);
    insert_key(e, x, record + s.sec_off[i - 1], slot);
  }
  return 1;
}

int delete_record(Engine& e, File& f, const uint8_t* record) {
  const Shape& s = f.shape;
  Index p = index_of(f, 0);
  e.status = 0;
  if (delete_key(e, p, record + s.key_offset, ANY) == 0) {
    e.status = 3;
    return 0;
  }
  if (s.record_len == 0) return 1;
  uint16_t slot = e.cur_recno;
  // The secondary keys come from the record as it stands in the slot, not
  // from the caller's image: with an image that differs, entries of the
  // caller's keys would stay behind and point at a slot that the next add
  // takes for another record.
  const Bytes& d = f.images.at(".DAT");
  size_t at = size_t(slot) * size_t(s.record_len);
  if (d.size() < at + size_t(s.record_len)) throw std::runtime_error("model: slot beyond the data file");
  Bytes as_stored(d.begin() + std::ptrdiff_t(at), d.begin() + std::ptrdiff_t(at + size_t(s.record_len)));
  for (int i = 1; i <= s.n_sec; ++i) {
    Index x = index_of(f, i);
    delete_key(e, x, as_stored.data() + s.sec_off[i - 1], slot);
  }
  release_record(f, record, slot);
  return 1;
}

int update_record(Engine& e, File& f, const uint8_t* old_record, const uint8_t* new_record) {
  if (delete_record(e, f, old_record) == 0) return 0;
  return add_record(e, f, new_record);
}

std::vector<std::pair<Bytes, uint16_t>> walk(const File& f, const char* ext) {
  std::vector<std::pair<Bytes, uint16_t>> out;
  Index x{const_cast<Bytes*>(&f.images.at(ext))};
  walk_node(x, x.field(H_ROOT), out, 0);
  return out;
}

}  // namespace fmodel
