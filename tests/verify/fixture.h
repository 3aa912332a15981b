// A small indexed file built byte by byte, sound until a test damages it.
//
// TESTFIL: 40-byte records, a 30-byte primary key at offset 0 (order 7: 6 to 13
// entries a node) and one 4-byte secondary key at offset 32 (order 31).
//   20 records; record i has primary key byte 0 = 0x70 + 4i (so the keys cross
//   0x7f/0x80 and only an unsigned comparison puts them in order), stands in
//   slot 7i mod 20 + 1, and has secondary key 00 00 00 (i mod 5).
//   Slots 22 and 21 are released: free_head 22 -> 21 -> 0; next_new 23;
//   grow_blocks 1, grow_count 2: the data file is 1024 bytes.
//   TESTFIL.IXP: node 3 the root (record 9, child 2, link 1); node 1 the leaf of
//   records 0..8, node 2 the leaf of records 10..19; nodes 4 -> 5 free.
//   TESTFIL.IX1: node 1, a root leaf of all 20 entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness/byte_order.h"
#include "tests/harness/isam_layout.h"

namespace verify_fixture {

using Bytes = std::vector<uint8_t>;
using namespace isam_layout;

constexpr int REC = 40;
constexpr int PKEY = 30;
constexpr int PENTRY = PKEY + E_KEY;  // an entry of the primary index
constexpr int SKEY_OFF = 32;
constexpr int SKEY = 4;
constexpr int SENTRY = SKEY + E_KEY;
constexpr int NREC = 20;

inline void put16(Bytes& b, size_t off, uint16_t v) {
  if (b.size() < off + 2) b.resize(off + 2);
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t get16(const Bytes& b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }

inline Bytes index_header(int index_no, int nsec, int key_len, int key_off, int rec_len, int last, int free_node,
                          int root, int grow) {
  Bytes b(PAGE, 0);
  memcpy(b.data() + H_NAME, "TESTFIL", 7);
  int entry_len = key_len + E_KEY;
  put16(b, H_INDEX_NO, static_cast<uint16_t>(index_no));
  put16(b, H_N_SEC, static_cast<uint16_t>(nsec));
  put16(b, H_KEY_LEN, static_cast<uint16_t>(key_len));
  put16(b, H_ENTRY_LEN, static_cast<uint16_t>(entry_len));
  put16(b, H_ORDER, static_cast<uint16_t>(((PAGE - N_ENTRIES) / entry_len) >> 1));
  put16(b, H_KEY_OFF, static_cast<uint16_t>(key_off));
  put16(b, H_REC_LEN, static_cast<uint16_t>(rec_len));
  put16(b, H_LAST, static_cast<uint16_t>(last));
  put16(b, H_FREE, static_cast<uint16_t>(free_node));
  put16(b, H_ROOT, static_cast<uint16_t>(root));
  put16(b, H_GROW, static_cast<uint16_t>(grow));
  return b;
}

struct Entry {
  uint16_t child;
  uint16_t recno;
  Bytes key;
};

// Writes node `n` of an index file (growing the file to hold it).
inline void put_node(Bytes& ix, int n, uint16_t link, const std::vector<Entry>& entries, int entry_len) {
  const size_t base = node_at(static_cast<size_t>(n));
  if (ix.size() < base + PAGE) ix.resize(base + PAGE, 0);
  std::fill(ix.begin() + static_cast<long>(base), ix.begin() + static_cast<long>(base + PAGE), 0);
  put16(ix, count_at(static_cast<size_t>(n)), static_cast<uint16_t>(entries.size()));
  put16(ix, link_at(static_cast<size_t>(n)), link);
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t e = entry_at(static_cast<size_t>(n), i, static_cast<size_t>(entry_len));
    put16(ix, e + E_CHILD, entries[i].child);
    put16(ix, e + E_RECNO, entries[i].recno);
    std::copy(entries[i].key.begin(), entries[i].key.end(), ix.begin() + static_cast<long>(e + E_KEY));
  }
}

struct Fixture {
  Bytes ixp, ix1, dat;
  bool write_dat = true, write_ix1 = true;

  static Bytes pkey(int i) {
    Bytes k(PKEY);
    for (int j = 0; j < PKEY; ++j) k[static_cast<size_t>(j)] = static_cast<uint8_t>(j == 0 ? 0x70 + 4 * i : i + j);
    return k;
  }
  static Bytes skey(int i) { return Bytes{0, 0, 0, static_cast<uint8_t>(i % 5)}; }
  static uint16_t slot(int i) { return static_cast<uint16_t>(7 * i % NREC + 1); }
  static Entry pentry(int i, uint16_t child = 0) { return Entry{child, slot(i), pkey(i)}; }

  // Offsets of things inside the images.
  static size_t node_off(int n) { return node_at(static_cast<size_t>(n)); }
  static size_t pentry_off(int node, int i) { return entry_at(static_cast<size_t>(node), static_cast<size_t>(i), PENTRY); }
  static size_t sentry_off(int node, int i) { return entry_at(static_cast<size_t>(node), static_cast<size_t>(i), SENTRY); }
  static size_t slot_off(int s) { return slot_at(static_cast<size_t>(s), REC); }
  // Where released slot s keeps its link to the next free one.
  static size_t free_link_off(int s) { return free_link_at(static_cast<size_t>(s), REC, PKEY); }

  std::vector<Entry> pentries(int from, int to) const {
    std::vector<Entry> v;
    for (int i = from; i <= to; ++i) v.push_back(pentry(i));
    return v;
  }

  Fixture() {
    ixp = index_header(0, 1, PKEY, 0, REC, 5, 4, 3, 1);
    put_node(ixp, 1, 0, pentries(0, 8), PENTRY);
    put_node(ixp, 2, 0, pentries(10, 19), PENTRY);
    put_node(ixp, 3, 1, {pentry(9, 2)}, PENTRY);
    put_node(ixp, 4, 5, pentries(0, 3), PENTRY);  // released: stale entries stay
    put16(ixp, count_at(4), 0);
    put_node(ixp, 5, 0, {}, PENTRY);

    ix1 = index_header(1, 1, SKEY, SKEY_OFF, REC, 1, 0, 1, 1);
    std::vector<std::pair<Bytes, uint16_t>> sec;
    for (int i = 0; i < NREC; ++i) sec.emplace_back(skey(i), slot(i));
    std::sort(sec.begin(), sec.end(), harness::BytesLess{});
    std::vector<Entry> se;
    for (auto& [k, r] : sec) se.push_back(Entry{0, r, k});
    put_node(ix1, 1, 0, se, SENTRY);

    dat.assign(2 * PAGE, 0);
    put16(dat, D_NEXT_NEW, 23);
    put16(dat, D_FREE_HEAD, 22);
    put16(dat, D_GROW_COUNT, 2);
    for (int i = 0; i < NREC; ++i) {
      size_t o = slot_off(slot(i));
      Bytes k = pkey(i), s = skey(i);
      std::copy(k.begin(), k.end(), dat.begin() + static_cast<long>(o));
      dat[o + 30] = 0xEE;  // bytes after the primary key mean nothing in a slot in use
      dat[o + 31] = 0xEE;
      std::copy(s.begin(), s.end(), dat.begin() + static_cast<long>(o + SKEY_OFF));
      dat[o + 39] = static_cast<uint8_t>(i);
    }
    for (int s : {21, 22}) {  // released slots keep a stale image and carry the free link
      size_t o = slot_off(s);
      Bytes k = pkey(40 + s);
      std::copy(k.begin(), k.end(), dat.begin() + static_cast<long>(o));
      put16(dat, free_link_off(s), static_cast<uint16_t>(s == 22 ? 21 : 0));
    }
  }

  void write(const std::filesystem::path& dir, const std::string& name = "TESTFIL") const {
    auto put = [&](const char* ext, const Bytes& b) {
      std::ofstream f(dir / (name + ext), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    std::filesystem::remove(dir / (name + ".IXP"));
    std::filesystem::remove(dir / (name + ".IX1"));
    std::filesystem::remove(dir / (name + ".DAT"));
    put(".IXP", ixp);
    if (write_ix1) put(".IX1", ix1);
    if (write_dat) put(".DAT", dat);
  }
};

}  // namespace verify_fixture
