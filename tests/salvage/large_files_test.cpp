// isamtool's readers on files larger than what they read at once: salvage
// and dump read the data file and the index pages in large transfers, so a
// slot or a page that falls at the edge of a transfer, an index file larger
// than the part held whole, and a walk in key order over slots in another
// order must come out as if each were read by itself. And the work files of
// a salvage are made new: a link put under a work name is never followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/salvage.h"
#include "isam/verify.h"
#include "tests/harness/byte_order.h"
#include "tests/isam/isam_test_util.h"
#include "tools/isamtool.h"

namespace fs = std::filesystem;
using isamtest::Bytes;

namespace {

// BIG: 70-byte records (no transfer holds a whole number of them), a 30-byte
// primary key at 0 and a 20-byte secondary key at 30. 56,000 records added
// in a scrambled order, so that key order is not slot order and the primary
// index outgrows the 4,096 pages a reader holds whole; then every 13th
// deleted, for a free chain and free nodes.
constexpr int REC = 70;
constexpr uint64_t COUNT = 56000;
constexpr uint64_t DELETE_EVERY = 13;
const char* const EXTS[] = {".IXP", ".IX1", ".DAT"};

Bytes big_record(uint64_t n) {
  Bytes r(REC, 0);
  for (int i = 0; i < 8; ++i) r[size_t(22 + i)] = uint8_t(n >> (8 * (7 - i)));  // the key's last 8 bytes
  for (int i = 0; i < 22; ++i) r[size_t(i)] = uint8_t('K');
  const uint64_t sec = n % 997;
  for (int i = 0; i < 20; ++i) r[size_t(30 + i)] = i < 18 ? uint8_t('S') : uint8_t(sec >> (8 * (19 - i)));
  for (int i = 50; i < REC; ++i) r[size_t(i)] = uint8_t(n * 31 + uint64_t(i));
  return r;
}

struct Big {
  Bytes part[3];  // .IXP, .IX1, .DAT
  std::map<Bytes, Bytes, harness::BytesLess> kept;  // by primary key
  int32_t deleted = 0;
};

const Big& big() {
  static const Big* made = [] {
    Big* b = new Big;
    const std::string dir = isamtest::make_temp_dir();
    static isam::Engine e;
    isam::engine_init(e);
    int16_t off[1] = {30}, len[1] = {20};
    EXPECT_EQ(isam::create_file(e, 0, dir.c_str(), "BIG", 30, 0, REC, 4, 1, off, len), 1);
    EXPECT_EQ(isam::open_file(e, 0, dir.c_str(), "BIG"), 1);
    for (uint64_t i = 0; i < COUNT; ++i) {
      const uint64_t n = (i * 7919) % COUNT + 1;
      EXPECT_EQ(isam::add_record(e, 0, big_record(n).data()), 1);
    }
    for (uint64_t n = 1; n <= COUNT; ++n) {
      const Bytes r = big_record(n);
      if (n % DELETE_EVERY == 0) {
        EXPECT_EQ(isam::delete_record(e, 0, r.data()), 1);
        ++b->deleted;
      } else {
        b->kept[Bytes(r.begin(), r.begin() + 30)] = r;
      }
    }
    isam::close_file(e, 0);
    for (int i = 0; i < 3; ++i) b->part[i] = isamtest::slurp(dir + "BIG" + EXTS[i]);
    fs::remove_all(dir);
    EXPECT_GT(b->part[0].size(), size_t{4096 * 512}) << "the primary index is larger than a reader holds whole";
    return b;
  }();
  return *made;
}

// Overwrites whole pages of an index file with a fixed pattern.
void garbage(Bytes& f, const std::vector<size_t>& pages) {
  for (size_t p : pages)
    for (size_t i = 0; i < 512 && p * 512 + i < f.size(); ++i) f[p * 512 + i] = 0xA5;
}

void keep_line(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

void collect(void* ctx, const uint8_t*, int16_t, uint16_t, const uint8_t* record, int16_t len) {
  if (record != nullptr) static_cast<std::vector<Bytes>*>(ctx)->emplace_back(record, record + len);
}

// What a FILE* received, as text.
std::string text_of(FILE* f) {
  fflush(f);
  rewind(f);
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

class LargeFiles : public isamtest::FromToTest {
 protected:
  void write_parts(const Bytes (&parts)[3]) const {
    for (int i = 0; i < 3; ++i) isamtest::spit(from_ + "BIG" + EXTS[i], parts[i]);
  }
};

// Index damage in pages at the edges of what is held and read at once, a
// free chain that cannot be walked, or both: whichever part still tells
// which slots hold records, every record comes back byte for byte, and every
// deleted one stays out.
TEST_F(LargeFiles, SalvageBringsBackEveryRecordWhateverPartTellsIt) {
  const Big& b = big();
  const size_t ixp_pages = b.part[0].size() / 512;
  const std::vector<size_t> edge_pages = {1, 127, 128, 4095, 4096, 4097, ixp_pages - 1};
  struct Case {
    const char* what;
    void (*damage)(Bytes (&parts)[3], const std::vector<size_t>& pages);
    bool index_whole, chain_damaged;
  };
  const Case cases[] = {
      {"sound", [](Bytes(&)[3], const std::vector<size_t>&) {}, true, false},
      {"primary pages garbage, the secondary cut in half: the free chain tells",
       [](Bytes (&p)[3], const std::vector<size_t>& pages) {
         garbage(p[0], pages);
         p[1].resize(p[1].size() / 2);
       },
       false, false},
      {"free_head beyond every slot: the primary index tells",
       [](Bytes (&p)[3], const std::vector<size_t>&) { p[2][2] = p[2][3] = 0xFF; }, true, true},
      {"free_head beyond every slot, primary pages garbage: the secondary index tells",
       [](Bytes (&p)[3], const std::vector<size_t>& pages) {
         p[2][2] = p[2][3] = 0xFF;
         garbage(p[0], pages);
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes parts[3] = {b.part[0], b.part[1], b.part[2]};
    c.damage(parts, edge_pages);
    write_parts(parts);
    fs::remove_all(to_);
    fs::create_directory(to_);
    std::vector<std::string> lines;
    isam::salvage_result r{};
    ASSERT_EQ(isam::salvage_indexed_file(from_.c_str(), "BIG", to_.c_str(), keep_line, &lines, &r),
              isam::SALVAGE_DONE);
    EXPECT_TRUE(r.new_files_sound);
    EXPECT_EQ(r.index_whole, c.index_whole);
    EXPECT_EQ(r.free_chain_damaged, c.chain_damaged);
    if (c.index_whole && !c.chain_damaged) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    }
    EXPECT_EQ(r.count[isam::FATE_BROUGHT_BACK], static_cast<int32_t>(b.kept.size()));
    EXPECT_EQ(r.count[isam::FATE_RELEASED], b.deleted);
    EXPECT_EQ(r.count[isam::FATE_DOUBTFUL] + r.count[isam::FATE_EMPTY] + r.count[isam::FATE_REPEATED] +
                  r.count[isam::FATE_NOT_WRITTEN] + r.count[isam::FATE_CUT_OFF],
              0);
    std::vector<Bytes> back;
    isam::verify_walk_index(to_.c_str(), "BIG", 0, collect, nullptr, &back);
    ASSERT_EQ(back.size(), b.kept.size());
    size_t i = 0;
    for (const auto& [key, record] : b.kept) {
      ASSERT_EQ(back[i], record) << "record " << i << " in key order";
      ++i;
    }
  }
}

// dump walks an index in key order over slots in another order, and reads the
// records in batches in slot order: each line is still the entry's record
// number and its record as the engine reads it, in the index's order.
TEST_F(LargeFiles, DumpShowsEachEntryWithItsRecordInKeyOrder) {
  write_parts(big().part);
  static isam::Engine e;
  for (int16_t keyno : {0, 1}) {
    SCOPED_TRACE(keyno);
    std::string want;
    isam::engine_init(e);
    ASSERT_EQ(isam::open_file(e, 0, from_.c_str(), "BIG"), 1);
    uint8_t rec[REC], key[30];
    static const char digits[] = "0123456789abcdef";
    while (isam::next_record(e, 0, keyno, rec) == 1) {
      want += std::to_string(isam::cursor_entry(e, 0, keyno, key)) + " ";
      for (uint8_t byte : rec) want += {digits[byte >> 4], digits[byte & 15]};
      want += "\n";
    }
    isam::close_file(e, 0);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    EXPECT_EQ(isamtool_dump(from_.c_str(), "BIG", keyno, out, err), 0);
    EXPECT_EQ(text_of(err), "");
    EXPECT_TRUE(text_of(out) == want) << "the lines differ from the engine's walk";
    fclose(out);
    fclose(err);
  }
}

// A link put under a work name while salvage reads the damaged files (here
// from its report) stops the salvage before anything is written through it:
// neither the file it names nor a file where it dangles is touched or made,
// the link stays, and what the salvage made beside it goes.
TEST_F(LargeFiles, LinkPutUnderAWorkNameIsNotFollowed) {
  // A small file of the same shape, its primary index damaged so that the
  // salvage has a finding to report.
  {
    static isam::Engine e;
    isam::engine_init(e);
    int16_t off[1] = {30}, len[1] = {20};
    ASSERT_EQ(isam::create_file(e, 0, from_.c_str(), "BIG", 30, 0, REC, 4, 1, off, len), 1);
    ASSERT_EQ(isam::open_file(e, 0, from_.c_str(), "BIG"), 1);
    for (uint64_t n = 1; n <= 200; ++n) ASSERT_EQ(isam::add_record(e, 0, big_record(n).data()), 1);
    isam::close_file(e, 0);
    isamtest::patch(from_ + "BIG.IXP", 512, Bytes(512, 0xA5));
  }
  const std::string outside = isamtest::make_temp_dir();
  struct Plant {
    std::string at, target;
    bool planted;
  };
  auto plant = [](void* ctx, const char*) {
    Plant& p = *static_cast<Plant*>(ctx);
    if (!p.planted) fs::create_symlink(p.target, p.at);
    p.planted = true;
  };
  for (const char* ext : {".IXP", ".IX1", ".DAT"}) {
    for (const char* target : {"kept", "none"}) {
      SCOPED_TRACE(std::string("a link to ") + target + " at BIG~" + ext);
      fs::remove_all(to_);
      fs::create_directory(to_);
      isamtest::spit(outside + "kept", Bytes{'k', 'e', 'e', 'p'});
      fs::remove(outside + "none");
      const std::string at = to_ + "BIG~" + ext;
      Plant p{at, fs::absolute(outside + target).string(), false};
      isam::salvage_result r{};
      EXPECT_EQ(isam::salvage_indexed_file(from_.c_str(), "BIG", to_.c_str(), plant, &p, &r),
                isam::SALVAGE_REFUSED);
      ASSERT_TRUE(p.planted);
      EXPECT_NE(std::string(r.why).find("BIG~" + std::string(ext) + " is a link, which salvage did not make"),
                std::string::npos)
          << r.why;
      EXPECT_EQ(isamtest::slurp(outside + "kept"), (Bytes{'k', 'e', 'e', 'p'}));
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside + "none")));
      std::vector<std::string> left;
      for (const fs::directory_entry& d : fs::directory_iterator(to_)) left.push_back(d.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"BIG~" + std::string(ext)}) << "the link alone";
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at)));
    }
  }
  fs::remove_all(outside);
}

// NEWDIR gone while salvage reads the damaged files: nothing can be made, and
// the refusal names the first work file and the host's reason.
TEST_F(LargeFiles, WorkFilesThatCannotBeMadeSayWhy) {
  write_parts(big().part);
  isamtest::patch(from_ + "BIG.IXP", 512, Bytes(512, 0xA5));
  struct Gone {
    std::string dir;
    bool removed;
  } gone{to_, false};
  auto remove_newdir = [](void* ctx, const char*) {
    Gone& g = *static_cast<Gone*>(ctx);
    if (!g.removed) fs::remove_all(g.dir);
    g.removed = true;
  };
  isam::salvage_result r{};
  EXPECT_EQ(isam::salvage_indexed_file(from_.c_str(), "BIG", to_.c_str(), remove_newdir, &gone, &r),
            isam::SALVAGE_REFUSED);
  EXPECT_EQ(std::string(r.why), to_ + "BIG~.IXP cannot be made: No such file or directory");
  EXPECT_FALSE(fs::exists(to_));
}

}  // namespace
