// Writes the seed corpus of the engine target: small indexed files made by
// the engine itself (one to four levels deep, keys-only and with data files,
// up to two secondary indexes, some after deletions), each packed as
// isam_fuzz.cpp reads its input. Those of at most 8 KiB are the salvage
// target's seeds too.
//
//   make_isam_seeds OUTDIR
//   make_isam_seeds --shared-subtrees FILE   (a damaged file kept as a regression case)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "isam/isam.h"
#include "tests/harness/isam_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Shape {
  const char* seed;
  int16_t key_len, key_offset, record_len, grow_blocks, n_secondary;
  int16_t sec_off[2], sec_len[2];
  int records;
  int alphabet;    // key bytes drawn from 'a'..'a' + alphabet - 1 (small: duplicates)
  int delete_every;  // 0, or delete every n-th record added (free nodes, free slots)
};

const Shape kShapes[] = {
    {"empty_acct", 8, 0, 138, 4, 1, {8, 0}, {9, 0}, 0, 26, 0},
    {"acct_two_levels", 8, 0, 138, 4, 1, {8, 0}, {9, 0}, 60, 26, 0},
    {"key30_three_levels", 30, 0, 40, 1, 1, {32, 0}, {2, 0}, 150, 26, 0},
    {"three_indexes", 4, 0, 16, 1, 2, {6, 12}, {3, 1}, 24, 3, 0},
    {"keys_only_two_levels", 2, 0, 0, 1, 0, {0, 0}, {0, 0}, 300, 26, 0},
    {"keys_only_key30_deep", 30, 0, 0, 1, 0, {0, 0}, {0, 0}, 600, 4, 0},
    {"offset_key_secondary_dups", 5, 7, 24, 2, 1, {0, 0}, {2, 0}, 80, 2, 0},
    {"key30_after_deletions", 30, 0, 40, 1, 1, {32, 0}, {2, 0}, 150, 26, 2},
    {"acct_free_chain", 8, 0, 138, 4, 1, {8, 0}, {9, 0}, 60, 26, 3},
    {"keys_only_after_deletions", 30, 0, 0, 1, 0, {0, 0}, {0, 0}, 300, 4, 2},
    // Two levels and a data file in a few KiB: short records, one block of growth.
    {"small_two_levels", 8, 0, 12, 1, 1, {10, 0}, {2, 0}, 60, 26, 0},
    {"small_free_chain", 8, 0, 12, 1, 1, {10, 0}, {2, 0}, 60, 26, 3},
    {"small_key30_after_deletions", 30, 0, 34, 1, 1, {32, 0}, {2, 0}, 40, 26, 2},
};

Bytes make_seed(const Shape& s, const std::string& dir) {
  static isam::Engine e;
  isam::engine_init(e);
  if (isam::create_file(e, 0, dir.c_str(), "F", s.key_len, s.key_offset, s.record_len, s.grow_blocks,
                        s.n_secondary, s.sec_off, s.sec_len) != 1 ||
      isam::open_file(e, 0, dir.c_str(), "F") != 1) {
    std::fprintf(stderr, "%s: cannot make the file\n", s.seed);
    std::exit(1);
  }
  std::mt19937 rng(1234);
  const size_t len = size_t(s.record_len != 0 ? s.record_len : s.key_offset + s.key_len);
  Bytes tape;
  std::vector<Bytes> added;
  for (int i = 0; i < s.records; ++i) {
    Bytes r(len);
    for (auto& b : r) b = uint8_t('a' + rng() % unsigned(s.alphabet));
    isam::add_record(e, 0, r.data());
    added.push_back(r);
    // Some stored keys on the tape, so that searches hit as well as miss.
    if (i % 17 == 0) tape.insert(tape.end(), r.begin() + s.key_offset, r.begin() + s.key_offset + s.key_len);
  }
  for (size_t i = 0; s.delete_every > 0 && i < added.size(); i += size_t(s.delete_every))
    isam::delete_record(e, 0, added[i].data());
  isam::close_file(e, 0);

  Bytes out;
  const char* ext[4] = {".IXP", ".IX1", ".IX2", ".DAT"};
  fuzzfs::append_files(out, dir, "F", ext, std::size(ext));
  for (int i = 0; i < 64; ++i) tape.push_back(uint8_t(rng()));
  out.insert(out.end(), tape.begin(), tape.end());
  return out;
}

void put16(Bytes& b, size_t off, int v) {
  b[off] = uint8_t(v & 0xFF);
  b[off + 1] = uint8_t((v >> 8) & 0xFF);
}

// A keys-only index of 1-byte keys, seven levels of full nodes in which every
// subtree of a node is the one node below it: 8 pages whose walk would deliver
// about 10^14 entries.
Bytes shared_subtrees() {
  const int levels = 7, el = 5, full = 99;
  using namespace isam_layout;
  Bytes ixp(node_at(levels + 1), 0);
  std::memcpy(ixp.data() + H_NAME, "F", 1);
  put16(ixp, H_KEY_LEN, 1);
  put16(ixp, H_ENTRY_LEN, el);
  put16(ixp, H_ORDER, ((PAGE - N_ENTRIES) / el) >> 1);  // order 50
  put16(ixp, H_LAST, levels);
  put16(ixp, H_ROOT, levels);
  put16(ixp, H_GROW, 1);
  for (int n = 1; n <= levels; ++n) {
    put16(ixp, count_at(size_t(n)), full);
    put16(ixp, link_at(size_t(n)), n - 1);
    for (int i = 0; i < full; ++i) {
      size_t en = entry_at(size_t(n), size_t(i), el);
      put16(ixp, en + E_CHILD, n - 1);
      put16(ixp, en + E_RECNO, 0xFFFF);
      ixp[en + E_KEY] = uint8_t(2 + i);
    }
  }
  Bytes out;
  fuzzfs::append_part(out, &ixp);
  for (int i = 0; i < 3; ++i) fuzzfs::append_part(out, nullptr);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--shared-subtrees") {
    Bytes b = shared_subtrees();
    fuzzfs::write_file(argv[2], b.data(), b.size());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_isam_seeds OUTDIR | --shared-subtrees FILE\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  const std::string& dir = fuzzfs::scratch_dir("seeds");
  for (const Shape& s : kShapes) {
    Bytes seed = make_seed(s, dir);
    fuzzfs::write_file(std::string(argv[1]) + "/" + s.seed, seed.data(), seed.size());
    std::printf("%s: %zu bytes\n", s.seed, seed.size());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
