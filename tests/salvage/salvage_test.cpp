// Salvage of damaged indexed files: index damage loses nothing, data-file
// damage is reported, the new files are always sound and the damaged ones are
// never changed.
#include "isam/salvage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "isam/verify.h"
#include "tests/harness/byte_order.h"
#include "tests/isam/isam_test_util.h"
#include "platform/testing/dos_fault.h"

namespace fs = std::filesystem;
using isamtest::acct_record;
using isamtest::Bytes;
using isamtest::ACCT_KEY;
using namespace isam_layout;

namespace {

constexpr int REC = isamtest::ACCT_LEN;
const char* const EXTS[] = {".IXP", ".IX1", ".DAT"};

struct Files {
  Bytes ixp, ix1, dat;
  Bytes& part(int i) { return i == 0 ? ixp : i == 1 ? ix1 : dat; }
};

// The account-shaped file ACCT: 400 records added in a scrambled order (a
// three-level primary tree), then every ninth deleted (free nodes and a free
// chain of 44 slots). `kept` is what the file holds, by primary key.
struct Base {
  Files files;
  std::map<Bytes, Bytes, harness::BytesLess> kept;
};

Base make_base(uint64_t records, uint64_t delete_every) {
  {
    Base out;
    std::string dir = isamtest::make_temp_dir();
    isam::Engine* e = new isam::Engine;  // built once for the whole test program
    isam::engine_init(*e);
    int16_t off[1] = {8}, len[1] = {9};
    EXPECT_EQ(isam::create_file(*e, 0, dir.c_str(), "ACCT", 8, 0, REC, 4, 1, off, len), 1);
    EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "ACCT"), 1);
    for (uint64_t i = 0; i < records; ++i) {
      uint64_t n = (i * 151) % records + 1;
      Bytes r = acct_record(n, n % 37);
      EXPECT_EQ(isam::add_record(*e, 0, r.data()), 1);
      out.kept[isamtest::key8(n)] = r;
    }
    for (uint64_t n = delete_every; n <= records; n += delete_every) {
      Bytes r = acct_record(n, n % 37);
      EXPECT_EQ(isam::delete_record(*e, 0, r.data()), 1);
      out.kept.erase(isamtest::key8(n));
    }
    isam::close_file(*e, 0);
    out.files.ixp = isamtest::slurp(dir + "ACCT.IXP");
    out.files.ix1 = isamtest::slurp(dir + "ACCT.IX1");
    out.files.dat = isamtest::slurp(dir + "ACCT.DAT");
    fs::remove_all(dir);
    delete e;
    return out;
  }
}

const Base& base() {
  static Base b = make_base(400, 9);
  return b;
}

uint16_t word(const Bytes& b, size_t off) { return isamtest::word(b, off); }
void put_word(Bytes& b, size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
// Slot of the record with primary key n, found through the data file.
uint16_t slot_of(const Bytes& dat, uint64_t n) {
  Bytes k = isamtest::key8(n);
  for (size_t s = 1; (s + 1) * REC <= dat.size(); ++s)
    if (std::equal(k.begin(), k.end(), dat.begin() + long(s * REC))) return uint16_t(s);
  return 0;
}

void collect(void* ctx, const uint8_t*, int16_t, uint16_t, const uint8_t* rec, int16_t len) {
  if (rec != nullptr) static_cast<std::vector<Bytes>*>(ctx)->emplace_back(rec, rec + len);
}
void keep_line(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

using Records = std::map<Bytes, Bytes, harness::BytesLess>;

// "" when `got` holds exactly `want`; else how they differ, in counts.
std::string differences(const Records& got, const Records& want) {
  int missing = 0, changed = 0, extra = 0;
  for (const auto& [k, r] : want) {
    auto it = got.find(k);
    if (it == got.end()) ++missing;
    else if (it->second != r) ++changed;
  }
  for (const auto& kv : got)
    if (want.count(kv.first) == 0) ++extra;
  if (missing + changed + extra == 0) return "";
  return std::to_string(missing) + " missing, " + std::to_string(changed) + " changed, " + std::to_string(extra) +
         " extra";
}
// "" when every record of `want` is in `got` as it was.
std::string missing_from(const Records& got, const Records& want) {
  Records common;
  for (const auto& kv : got)
    if (want.count(kv.first) != 0) common.insert(kv);
  return differences(common, want);
}

class Salvage : public isamtest::FromToTest {
 protected:

  // Writes the damaged files, salvages them and checks what must always hold:
  // the damaged files unchanged, and new files (when made) that verify sound.
  isam::SalvageOutcome run(const Files& f, bool with_ix1 = true) {
    fs::remove_all(to_);
    fs::create_directory(to_);
    isamtest::spit(from_ + "ACCT.IXP", f.ixp);
    if (with_ix1) isamtest::spit(from_ + "ACCT.IX1", f.ix1);
    isamtest::spit(from_ + "ACCT.DAT", f.dat);
    lines_.clear();
    isam::SalvageOutcome o = isam::salvage_indexed_file(from_.c_str(), "ACCT", to_.c_str(), keep_line, &lines_, &r_);
    EXPECT_EQ(isamtest::slurp(from_ + "ACCT.IXP"), f.ixp);
    if (with_ix1) {
      EXPECT_EQ(isamtest::slurp(from_ + "ACCT.IX1"), f.ix1);
    }
    EXPECT_EQ(isamtest::slurp(from_ + "ACCT.DAT"), f.dat);
    if (o == isam::SALVAGE_DONE) {
      std::vector<std::string> problems;
      EXPECT_EQ(isam::verify_indexed_file(to_.c_str(), "ACCT", keep_line, &problems), 0) << problems[0];
      EXPECT_TRUE(r_.new_files_sound);
    }
    return o;
  }
  // The records of the new file, by primary key.
  Records records() const {
    std::vector<Bytes> v;
    isam::verify_walk_index(to_.c_str(), "ACCT", 0, collect, nullptr, &v);
    Records m;
    for (const Bytes& r : v) m[Bytes(r.begin(), r.begin() + 8)] = r;
    return m;
  }
  bool said(const std::string& part) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  std::string all_lines() const {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

  isam::salvage_result r_{};
  std::vector<std::string> lines_;
};

// ---- index damage: the data file is whole, so every record comes back ----------

TEST_F(Salvage, IndexDamageLosesNoRecord) {
  const Files& b = base().files;
  uint16_t root = word(b.ixp, H_ROOT);
  struct Case {
    const char* what;
    void (*damage)(Files&, uint16_t root);
  };
  const Case cases[] = {
      {"the files as they are", [](Files&, uint16_t) {}},
      {"the primary index cut to its header", [](Files& f, uint16_t) { f.ixp.resize(PAGE); }},
      {"a cycle: the root's leftmost subtree is the root",
       [](Files& f, uint16_t root) { put_word(f.ixp, link_at(root), root); }},
      {"the root page zeroed", [](Files& f, uint16_t root) { std::fill_n(f.ixp.begin() + long(node_at(root)), PAGE, 0); }},
      {"random bytes over three nodes of each index",
       [](Files& f, uint16_t) {
         std::mt19937 rng(7);
         for (Bytes* ix : {&f.ixp, &f.ix1})
           for (int n = 0; n < 3; ++n) {
             size_t node = 1 + rng() % (ix->size() / PAGE - 1);
             for (size_t i = 0; i < PAGE; ++i) (*ix)[node_at(node) + i] = uint8_t(rng());
           }
       }},
      {"both indexes overwritten from their second half on",
       [](Files& f, uint16_t) {
         for (Bytes* ix : {&f.ixp, &f.ix1}) std::fill(ix->begin() + long(ix->size() / 2), ix->end(), 0xA5);
       }},
      {"every node count of the primary set to 0x7fff",
       [](Files& f, uint16_t) {
         for (size_t n = 1; n < f.ixp.size() / PAGE; ++n) put_word(f.ixp, count_at(n), 0x7fff);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f = b;
    c.damage(f, root);
    ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
    EXPECT_EQ(differences(records(), base().kept), "") << all_lines();
    EXPECT_EQ(r_.count[isam::FATE_BROUGHT_BACK], int32_t(base().kept.size()));
    EXPECT_EQ(r_.count[isam::FATE_RELEASED], 44);  // the free chain, walked whole
    EXPECT_EQ(isam::salvage_lost(r_), 0);
  }
}

// A damaged header: the shape comes from another header, or salvage refuses
// and names what is missing.
TEST_F(Salvage, ShapeFromTheSoundHeadersOrARefusalThatNamesWhatIsMissing) {
  Files f = base().files;
  put_word(f.ixp, H_GROW, 0);
  put_word(f.ixp, H_REC_LEN, 0x7777);
  ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
  EXPECT_EQ(differences(records(), base().kept), "") << all_lines();
  EXPECT_EQ(r_.grow_blocks, 4);
  EXPECT_EQ(r_.record_len, REC);
  EXPECT_TRUE(said("the shape is taken from ACCT.IX1")) << all_lines();

  f = base().files;
  put_word(f.ixp, H_KEY_LEN, 99);  // entry_len and order still tell 8
  ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
  EXPECT_EQ(r_.key_len, 8);
  EXPECT_EQ(differences(records(), base().kept), "") << all_lines();

  f = base().files;
  std::fill_n(f.ixp.begin(), 40, 0xEE);  // nothing else records the primary key
  EXPECT_EQ(run(f), isam::SALVAGE_REFUSED);
  EXPECT_NE(std::string(r_.why).find("the primary key (length and offset)"), std::string::npos) << r_.why;
  EXPECT_FALSE(fs::exists(to_ + "ACCT.IXP"));

  fs::remove(from_ + "ACCT.IX1");
  EXPECT_EQ(run(base().files, false), isam::SALVAGE_REFUSED);
  EXPECT_NE(std::string(r_.why).find("the first secondary key"), std::string::npos) << r_.why;

  f = base().files;
  f.dat.resize(4);
  EXPECT_EQ(run(f), isam::SALVAGE_REFUSED);
  EXPECT_NE(std::string(r_.why).find("ACCT.DAT is shorter than its 6-byte header"), std::string::npos) << r_.why;
}

// ---- data-file damage -------------------------------------------------------------

TEST_F(Salvage, DamagedFreeChainIsToldByAWholeIndex) {
  const Files& b = base().files;
  uint16_t head = word(b.dat, D_FREE_HEAD);
  size_t link = free_link_at(head, REC, ACCT_KEY);
  uint16_t second = word(b.dat, link);
  struct Case {
    const char* what;
    uint16_t value;
    const char* says;
  };
  const Case cases[] = {
      {"a cycle", head, "a second time (a cycle)"},
      {"out of range", 60000, "outside the slots handed out"},
      {"into a slot in use", slot_of(b.dat, 1), "an index entry names it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f = b;
    put_word(f.dat, link, c.value);
    ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
    EXPECT_TRUE(r_.free_chain_damaged);
    EXPECT_TRUE(said(c.says)) << all_lines();
    EXPECT_TRUE(said("the free chain is damaged")) << all_lines();
    EXPECT_EQ(differences(records(), base().kept), "") << all_lines();
    EXPECT_EQ(r_.count[isam::FATE_RELEASED], 44);
    EXPECT_EQ(isam::salvage_lost(r_), 0);
  }
  (void)second;
}

// With the chain and both indexes damaged, no record in use is lost: the ones
// the surviving entries confirm, and those nothing can tell, come back.
TEST_F(Salvage, ChainAndIndexesDamagedKeepsEveryRecordInUse) {
  Files f = base().files;
  uint16_t head = word(f.dat, D_FREE_HEAD);
  put_word(f.dat, free_link_at(head, REC, ACCT_KEY), 60000);
  for (Bytes* ix : {&f.ixp, &f.ix1}) std::fill(ix->begin() + long(ix->size() / 2), ix->end(), 0);
  ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
  Records got = records();
  EXPECT_EQ(missing_from(got, base().kept), "");
  EXPECT_EQ(r_.count[isam::FATE_RELEASED], 0);  // the head holds the damaged link: judged by itself
  EXPECT_EQ(got.size(), base().kept.size() + 44);  // released records nothing can tell from records
  EXPECT_EQ(r_.count[isam::FATE_DOUBTFUL], int32_t(got.size()) - r_.count[isam::FATE_BROUGHT_BACK]);
  EXPECT_TRUE(said("each slot is told by its contents")) << all_lines();
}

// Indexes that walk whole but lost entries: a slot one of them names is a
// record; one that none names while the free chain leaves it out is kept in
// doubt.
TEST_F(Salvage, IndexesAndChainThatDisagreeLoseNoRecord) {
  Base small = make_base(30, 7);  // each index is one leaf, node 1
  Files f = small.files;
  std::fill_n(f.ixp.begin() + long(node_at(1)), PAGE, 0);  // an empty primary tree, whole
  ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
  EXPECT_EQ(differences(records(), small.kept), "") << all_lines();
  EXPECT_EQ(r_.count[isam::FATE_BROUGHT_BACK], int32_t(small.kept.size()));  // ACCT.IX1 names them all

  put_word(f.ix1, count_at(1), 3);  // ACCT.IX1 keeps only its first three entries
  ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
  EXPECT_EQ(differences(records(), small.kept), "") << all_lines();
  EXPECT_EQ(r_.count[isam::FATE_BROUGHT_BACK], 3);
  EXPECT_EQ(r_.count[isam::FATE_DOUBTFUL], int32_t(small.kept.size()) - 3);
  EXPECT_EQ(r_.count[isam::FATE_RELEASED], 4);
  EXPECT_TRUE(said("neither on the free chain nor named by an index that walks whole")) << all_lines();
}

TEST_F(Salvage, DataFileDamageIsReportedAsLosses) {
  const Files& b = base().files;
  {
    SCOPED_TRACE("next_new zeroed: slots are judged to the end of the file");
    Files f = b;
    put_word(f.dat, D_NEXT_NEW, 0);
    ASSERT_EQ(run(f), isam::SALVAGE_DONE);
    EXPECT_EQ(differences(records(), base().kept), "") << all_lines();
    EXPECT_EQ(isam::salvage_lost(r_), 0);
    EXPECT_TRUE(said("next_new: 0 lies outside")) << all_lines();
    EXPECT_EQ(r_.count[isam::FATE_RELEASED], 44);
    EXPECT_EQ(r_.count[isam::FATE_EMPTY], int32_t(b.dat.size() / REC - 401));  // the zeros after slot 400

  }
  {
    SCOPED_TRACE("the data file cut short");
    Files f = b;
    f.dat.resize(size_t(200) * REC);
    ASSERT_EQ(run(f), isam::SALVAGE_DONE);
    Records got = records();
    int in_file = 0;
    for (const auto& [k, r] : base().kept) {
      uint16_t s = slot_of(b.dat, uint64_t(k[6]) << 8 | k[7]);
      if (s < 200) {
        ++in_file;
        EXPECT_EQ(got[k], r);
      }
    }
    EXPECT_EQ(int(got.size()), in_file);
    EXPECT_EQ(r_.count[isam::FATE_CUT_OFF], int32_t(base().kept.size()) - in_file);
  }
  {
    SCOPED_TRACE("a slot overwritten with the key of another record");
    Files f = b;
    uint16_t s1 = slot_of(b.dat, 1), s2 = slot_of(b.dat, 2);
    std::copy_n(b.dat.begin() + s1 * REC, 8, f.dat.begin() + s2 * REC);
    ASSERT_EQ(run(f), isam::SALVAGE_DONE);
    Records got = records();
    EXPECT_EQ(got[isamtest::key8(1)], acct_record(1, 1));  // the record its entry confirms wins
    EXPECT_EQ(got.count(isamtest::key8(2)), 0u);
    EXPECT_EQ(r_.count[isam::FATE_REPEATED], 1);
    EXPECT_EQ(r_.sample[isam::FATE_REPEATED][0], s2);
    EXPECT_EQ(isam::salvage_lost(r_), 1);
  }
}

// A next_new far past the end of a short data file: the slots beyond the end
// are counted as cut off or released, whichever the marks say, the first of
// them kept as samples, and every slot judged once.
TEST_F(Salvage, SlotsFarPastTheEndOfTheDataFileEachGetOneFate) {
  const Files& b = base().files;
  const int32_t fit = int32_t(b.dat.size() / REC);  // slots 1..fit-1 lie in the file
  const int32_t next_new = 60000;
  std::vector<uint16_t> chain;
  for (uint16_t s = word(b.dat, D_FREE_HEAD); s != 0 && chain.size() < 100; s = word(b.dat, free_link_at(s, REC, ACCT_KEY)))
    chain.push_back(s);
  ASSERT_EQ(chain.size(), 44u);
  std::sort(chain.begin(), chain.end());
  struct Case {
    const char* what;
    bool indexes_damaged, chain_damaged;
    int32_t released, cut_off;  // -1: not checked
    bool tail_samples;          // the cut-off samples are the first slots past the end
  };
  const Case cases[] = {
      {"the indexes walk whole: the slots past the end are released", false, false, 44 + next_new - fit, 0, false},
      {"the chain alone is whole: the slots past the end are cut off", true, false, 44, next_new - fit, true},
      {"nothing walks whole: the slots past the end are cut off", true, true, -1, next_new - fit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f = b;
    put_word(f.dat, D_NEXT_NEW, uint16_t(next_new));
    if (c.indexes_damaged)
      for (Bytes* ix : {&f.ixp, &f.ix1}) std::fill(ix->begin() + long(ix->size() / 2), ix->end(), 0);
    if (c.chain_damaged) put_word(f.dat, free_link_at(word(f.dat, D_FREE_HEAD), REC, ACCT_KEY), 65000);
    ASSERT_EQ(run(f), isam::SALVAGE_DONE) << r_.why;
    EXPECT_EQ(r_.slots_looked_at, next_new - 1);
    int32_t fates = 0;
    for (int32_t n : r_.count) fates += n;
    EXPECT_EQ(fates, next_new - 1);
    if (c.released >= 0) {
      EXPECT_EQ(r_.count[isam::FATE_RELEASED], c.released);
    }
    EXPECT_EQ(r_.count[isam::FATE_CUT_OFF], c.cut_off);
    for (int i = 0; i < isam::SALVAGE_SAMPLES; ++i) {
      if (!c.chain_damaged) {
        EXPECT_EQ(r_.sample[isam::FATE_RELEASED][i], chain[size_t(i)]);
      }
      if (c.tail_samples) {
        EXPECT_EQ(r_.sample[isam::FATE_CUT_OFF][i], fit + i);
      }
    }
    if (!c.indexes_damaged) {
      EXPECT_EQ(differences(records(), base().kept), "") << all_lines();
    }
  }
}

// Random damage anywhere, the headers included: never a crash or a hang, the
// damaged files unchanged, new files sound. Damage to the index files alone
// loses nothing.
TEST_F(Salvage, RandomDamageAnywhere) {
  std::mt19937 rng(2024);
  int salvaged_index_damage = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Files f = base().files;
    bool data_too = round % 2 == 1;
    int parts = data_too ? 3 : 2;
    for (int n = 0; n < 1 + int(rng() % 6); ++n) {
      Bytes& p = f.part(int(rng() % unsigned(parts)));
      size_t at = rng() % p.size(), len = 1 + rng() % 700;
      for (size_t i = at; i < std::min(p.size(), at + len); ++i) p[i] = uint8_t(rng());
    }
    if (rng() % 8 == 0) f.part(int(rng() % unsigned(parts))).resize(rng() % 2048);
    isam::SalvageOutcome o = run(f);
    if (!data_too && o == isam::SALVAGE_DONE) {
      ++salvaged_index_damage;
      EXPECT_EQ(missing_from(records(), base().kept), "") << all_lines();
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(salvaged_index_damage, 20);  // most index damage leaves a header that tells the shape
}

// A write, flush or move in NEWDIR that fails is never a salvage done well,
// and leaves none of the new files behind, under any name.
TEST_F(Salvage, FailedWritesToTheNewFilesAreNotASuccess) {
  const Files& f = base().files;
  for (int i = 0; i < 3; ++i) isamtest::spit(from_ + "ACCT" + EXTS[i], const_cast<Files&>(f).part(i));
  // The writes of a whole salvage; with the engine's page cache the records
  // reach the new files in the last ones, when they are closed.
  fs::create_directory(to_);
  dos_fault_reset();
  ASSERT_EQ(isam::salvage_indexed_file(from_.c_str(), "ACCT", to_.c_str(), nullptr, nullptr, &r_), isam::SALVAGE_DONE);
  const uint32_t writes = dos_fault_count(DosFaultOp::write);
  ASSERT_GT(writes, 4u);
  for (DosFault fault : {DosFault::disk_full, DosFault::short_transfer}) {
    for (uint32_t k : {1u, 2u, writes - 1}) {
      SCOPED_TRACE(std::to_string(k) + (fault == DosFault::disk_full ? " disk full" : " short"));
      fs::remove_all(to_);
      fs::create_directory(to_);
      dos_fault_reset();
      dos_fault_arm(DosFaultOp::write, k, fault);
      isam::SalvageOutcome o = isam::salvage_indexed_file(from_.c_str(), "ACCT", to_.c_str(), nullptr, nullptr, &r_);
      dos_fault_reset();
      if (k == 1) {
        EXPECT_EQ(o, isam::SALVAGE_REFUSED);  // ACCT.IXP cannot be made
      } else if (k == writes - 1) {
        EXPECT_EQ(o, isam::SALVAGE_DONE);  // records go in incompletely
      }
      if (o != isam::SALVAGE_REFUSED) {
        ASSERT_EQ(o, isam::SALVAGE_DONE);
        EXPECT_FALSE(r_.new_files_sound);
      }
      EXPECT_TRUE(fs::is_empty(to_));
      EXPECT_EQ(isamtest::slurp(from_ + "ACCT.DAT"), f.dat);
    }
  }
  // The flushes before the moves, then the three moves, the data file first.
  dos_fault_reset();
  fs::remove_all(to_);
  fs::create_directory(to_);
  ASSERT_EQ(isam::salvage_indexed_file(from_.c_str(), "ACCT", to_.c_str(), nullptr, nullptr, &r_), isam::SALVAGE_DONE);
  const uint32_t syncs = dos_fault_count(DosFaultOp::sync);
  ASSERT_EQ(dos_fault_count(DosFaultOp::rename), 3u);
  for (DosFaultOp op : {DosFaultOp::sync, DosFaultOp::rename}) {
    for (uint32_t k = 1; k <= (op == DosFaultOp::rename ? 3u : syncs - 1); ++k) {
      SCOPED_TRACE((op == DosFaultOp::rename ? "rename " : "sync ") + std::to_string(k));
      fs::remove_all(to_);
      fs::create_directory(to_);
      dos_fault_reset();
      dos_fault_arm(op, k, DosFault::io_error);
      lines_.clear();
      EXPECT_EQ(isam::salvage_indexed_file(from_.c_str(), "ACCT", to_.c_str(), keep_line, &lines_, &r_),
                isam::SALVAGE_DONE);
      dos_fault_reset();
      EXPECT_FALSE(r_.new_files_sound);
      EXPECT_TRUE(fs::is_empty(to_)) << all_lines();
    }
  }
}

}  // namespace
