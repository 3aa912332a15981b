// The engine's files held byte for byte to the independent model of
// format_model.h. The same create, add, delete, update, close and reopen run
// through both; without the page cache every file is compared after every
// operation (each transfer reaches the host when it is made), with the cache
// after every close. A difference names the file, the offset (page and byte
// in it), the expected and the actual bytes, and the operation that made it.
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "format_model.h"
#include "isam/testing.h"
#include "isam_test_util.h"
#include "tests/harness/byte_order.h"
#include "platform/testing/dos_fault.h"

using namespace isamtest;

namespace {

using fmodel::Shape;

// Key lengths 1, 8 and 30; no, one and two secondary indexes; records with
// data and keys alone. Secondary keys come from small alphabets, so equal
// keys told apart by their record numbers abound.
const Shape SHAPES[] = {
    {"Key1TwoSec", 1, 0, 16, 1, 2, {3, 4}, {1, 8}},
    {"Key8Account", 8, 0, 138, 4, 1, {8, 0}, {9, 0}},
    {"Key8TwoSecWide", 8, 2, 80, 3, 2, {12, 42}, {30, 1}},
    {"Key30NoSec", 30, 2, 40, 2, 0, {0, 0}, {0, 0}},
    {"Key30KeysOnly", 30, 0, 0, 1, 0, {0, 0}, {0, 0}},
    {"Key8KeysOnlySecCounted", 8, 0, 0, 1, 1, {0, 0}, {8, 0}},
};
const Shape& shape_named(const char* n) {
  for (const Shape& s : SHAPES)
    if (std::string(s.name) == n) return s;
  throw std::runtime_error("no shape");
}

constexpr const char* NAME = "MODEL";

std::string hex(const Bytes& b, size_t from, size_t n) {
  std::ostringstream o;
  for (size_t i = from; i < from + n && i < b.size(); ++i) {
    static const char* d = "0123456789abcdef";
    o << d[b[i] >> 4] << d[b[i] & 15] << ' ';
  }
  return o.str();
}

// The whole file in one read (a byte at a time is slow in the sanitizer build,
// and the runs without the cache read every file after every operation).
Bytes read_all(const std::string& path) {
  Bytes b(size_t(std::filesystem::file_size(path)));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  b.resize(size_t(in.gcount()));
  return b;
}

// One engine and one model engine on a scratch directory: the work areas
// that both keep between operations are shared by every file they run.
struct Bench {
  int32_t cache_pages;  // -1: the engine's default cache
  std::string dir = make_temp_dir();
  std::unique_ptr<isam::Engine> e = std::make_unique<isam::Engine>();
  fmodel::Engine me;
  explicit Bench(int32_t pages) : cache_pages(pages) {
    dos_fault_reset();
    isam::engine_init(*e);
    if (cache_pages >= 0) isam::set_cache_pages(*e, cache_pages);
    // The scenarios' trees are small: their insertions look for the leaves
    // of keys and runs taking turns from the first level on.
    isam::testing::set_remembered_depth(*e, 1);
  }
  ~Bench() {
    for (int16_t f = 0; f < isam::FILE_COUNT; ++f) isam::close_file(*e, f);
    std::filesystem::remove_all(dir);
  }
};

// One indexed file run through both sides under one file number and name.
struct Runner {
  const Shape& s;
  Bench& b;
  int16_t file;
  std::string name;
  std::unique_ptr<isam::Engine>& e;
  fmodel::Engine& me;
  const std::string& dir;
  fmodel::File mf;
  std::string last_op = "create";
  int op_no = 0;
  int diffs_reported = 0;  // files found different so far

  Runner(const Shape& shape, Bench& bench, int16_t file_no = 0, const char* base = NAME)
      : s(shape), b(bench), file(file_no), name(base), e(b.e), me(b.me), dir(b.dir) {}
  size_t rec_size() const { return size_t(std::max<int>(s.record_len, s.key_offset + s.key_len)); }
  bool per_op() const { return b.cache_pages == 0; }

  void create() {
    ASSERT_EQ(isam::create_file(*e, file, dir.c_str(), name.c_str(), s.key_len, s.key_offset, s.record_len,
                                s.grow_blocks, s.n_sec, s.sec_off, s.sec_len),
              1);
    fmodel::create(mf, s, name.c_str());
    compare("after create_file");
    open();
  }
  // Opening measures the drive afresh: the model takes that measurement.
  void open() {
    ASSERT_EQ(isam::open_file(*e, file, dir.c_str(), name.c_str()), 1);
    me.drive_free = isam::testing::free_count(*e, isam::testing::space_entry(*e, file));
  }
  void check_space() {
    EXPECT_EQ(isam::testing::free_count(*e, isam::testing::space_entry(*e, file)), me.drive_free)
        << "counted free space " << last_op;
  }
  void close() {
    ASSERT_EQ(isam::close_file(*e, file), 1);
    last_op = "close_file after op " + std::to_string(op_no);
    compare("after close_file");
  }
  void reopen() {
    close();
    open();
  }
  // The disk reset writes every byte of every open file, cache or none, and
  // reopens the files that grew, which measures the drive again.
  void reopen_grown() {
    isam::reopen_grown(*e);
    me.drive_free = isam::testing::free_count(*e, isam::testing::space_entry(*e, file));
    last_op = "reopen_grown after op " + std::to_string(op_no);
    compare("after reopen_grown");
  }
  void finish() {
    ASSERT_EQ(isam::close_file(*e, file), 1);
    last_op = "close_file at the end";
    compare("after the last close_file");
  }

  std::string describe(const char* what, const Bytes& r) const {
    return std::string(what) + " key " + hex(r, size_t(s.key_offset), size_t(s.key_len));
  }
  void after(const std::string& op) {
    ++op_no;
    last_op = "op " + std::to_string(op_no) + ": " + op;
    check_space();
    // After the first difference only the closes are compared: the operation
    // that made it is named once, not again by every one after it.
    if (per_op() && diffs_reported == 0) compare("after " + last_op);
  }
  int add(const Bytes& r) {
    int want = fmodel::add_record(me, mf, r.data());
    int got = isam::add_record(*e, file, r.data());
    EXPECT_EQ(got, want) << describe("add", r) << " status " << isam::status_top(*e);
    if (want == 0) {
      EXPECT_EQ(isam::status_top(*e), me.status);
    }
    after(describe("add", r));
    return want;
  }
  int del(const Bytes& r) {
    int want = fmodel::delete_record(me, mf, r.data());
    int got = isam::delete_record(*e, file, r.data());
    EXPECT_EQ(got, want) << describe("delete", r) << " status " << isam::status_top(*e);
    if (want == 0) {
      EXPECT_EQ(isam::status_top(*e), me.status);
    }
    after(describe("delete", r));
    return want;
  }
  int update(const Bytes& o, const Bytes& n) {
    int want = fmodel::update_record(me, mf, o.data(), n.data());
    int got = isam::update_record(*e, file, o.data(), n.data());
    EXPECT_EQ(got, want) << describe("update", o) << " to" << describe("", n);
    if (want == 0) {
      EXPECT_EQ(isam::status_top(*e), me.status);
    }
    after(describe("update", o) + " to" + describe("", n));
    return want;
  }

  // Every file of the directory against the model's images: the same names,
  // and the same bytes.
  void compare(const std::string& when) {
    std::set<std::string> names;
    for (const auto& [ext, img] : mf.images) names.insert(name + ext);
    for (const auto& f : std::filesystem::directory_iterator(dir))
      if (f.path().stem().string() == name) names.insert(f.path().filename().string());
    for (const std::string& n : names) {
      std::string ext = n.size() > 4 ? n.substr(n.size() - 4) : n;
      auto it = mf.images.find(ext);
      bool on_disk = std::filesystem::exists(dir + n);
      if (it == mf.images.end() || n != name + ext || !on_disk) {
        ADD_FAILURE() << n << (on_disk ? " is on disk but not in the model" : " is missing") << " (" << when << ")";
        continue;
      }
      compare_file(n, it->second, read_all(dir + n), when);
    }
  }
  void compare_file(const std::string& n, const Bytes& want, const Bytes& got, const std::string& when) {
    if (want == got) return;
    std::ostringstream o;
    o << n << " differs " << when << " (sizes: model " << want.size() << ", engine " << got.size() << ")";
    size_t shown = 0, common = std::min(want.size(), got.size());
    for (size_t i = 0; i < common && shown < 6;) {
      if (want[i] == got[i]) {
        ++i;
        continue;
      }
      size_t from = i & ~size_t(15);
      o << "\n  offset " << i << " (page " << i / PAGE << " + " << i % PAGE << "), bytes from " << from
        << "\n    model:  " << hex(want, from, 16) << "\n    engine: " << hex(got, from, 16);
      ++shown;
      i = from + 16;
    }
    ADD_FAILURE() << o.str();
    ++diffs_reported;
  }

  // Walks each index through the engine and checks the keys and record
  // numbers against an in-order walk of the model's image.
  void check_walks() {
    for (int i = 0; i <= (s.record_len ? s.n_sec : 0); ++i) {
      auto want = fmodel::walk(mf, fmodel::index_ext(i).c_str());
      int16_t kl = isam::key_length(*e, file, int16_t(i));
      Bytes zero(size_t(kl), 0);
      Bytes key(size_t(kl), 0);
      isam::position_cursor(*e, file, int16_t(i), isam::POS_GE, zero.data());
      std::vector<std::pair<Bytes, uint16_t>> got;
      for (uint16_t r; (r = isam::next_key(*e, file, int16_t(i), key.data())) != 0;) got.emplace_back(key, r);
      EXPECT_EQ(isam::status_top(*e), isam::END_OF_INDEX);
      EXPECT_TRUE(got == want) << "walk of index " << i << ": " << got.size() << " entries, model " << want.size();
    }
  }
};

// A record of the shape whose primary key is the number n written big-endian
// in its last bytes (so numeric and byte order agree), its secondary keys
// taken from `sec`, the rest filled from n.
Bytes record_of(const Shape& s, uint32_t n, uint32_t sec = 0) {
  Bytes r(size_t(std::max<int>(s.record_len, s.key_offset + s.key_len)), 0);
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(n * 13 + i * 7);
  for (int i = 0; i < s.key_len; ++i) r[size_t(s.key_offset + i)] = i < s.key_len - 4 ? 'K' : uint8_t(n >> (8 * (s.key_len - 1 - i)));
  for (int k = 0; k < s.n_sec && s.record_len; ++k)
    for (int i = 0; i < s.sec_len[k]; ++i) r[size_t(s.sec_off[k] + i)] = uint8_t(sec >> (8 * ((s.sec_len[k] - 1 - i) % 4)));
  return r;
}

// ---- The model on its own: the formats' worked numbers -------------------------
// Pins the model to numbers known without the engine, so that the two cannot
// agree on a misreading: the account file's header words, its new data file,
// the records at which it grows, the first split of an 8-byte-key leaf, the
// free chain of two released slots.
TEST(FormatModelOwn, KnownBytesOfTheAccountFile) {
  const Shape& s = shape_named("Key8Account");
  fmodel::Engine me;
  me.drive_free = 1 << 30;
  fmodel::File f;
  fmodel::create(f, s, "ZVACTFIL");
  const Bytes& ixp = f.images.at(".IXP");
  EXPECT_EQ(hex(ixp, H_INDEX_NO, H_RESERVED - H_INDEX_NO), "00 00 01 00 08 00 0c 00 15 00 00 00 8a 00 01 00 00 00 01 00 04 00 ");
  EXPECT_EQ(hex(ixp, H_NAME, H_INDEX_NO), "5a 56 41 43 54 46 49 4c 00 ");
  const Bytes& ix1 = f.images.at(".IX1");
  EXPECT_EQ(hex(ix1, H_INDEX_NO, H_REC_LEN - H_INDEX_NO), "01 00 01 00 09 00 0d 00 13 00 08 00 ");
  EXPECT_EQ(ixp.size(), 1024u);
  const Bytes& dat = f.images.at(".DAT");
  ASSERT_EQ(dat.size(), 2048u);
  for (size_t i = 0; i < dat.size(); ++i) {
    static const uint8_t head[6] = {1, 0, 0, 0, 1, 0};
    ASSERT_EQ(dat[i], i % PAGE < sizeof head ? head[i % PAGE] : 0) << "byte " << i;
  }
  // Growth: the 14th, 29th, 44th and 59th records each add a unit of 2048 bytes.
  size_t size_after[60] = {};
  for (uint32_t n = 1; n <= 59; ++n) {
    ASSERT_EQ(fmodel::add_record(me, f, record_of(s, n, n).data()), 1);
    size_after[n] = f.images.at(".DAT").size();
  }
  for (auto [n, size] : {std::pair{13, 2048}, {14, 4096}, {28, 4096}, {29, 6144}, {44, 8192}, {58, 8192}, {59, 10240}})
    EXPECT_EQ(size_after[n], size_t(size)) << "after record " << n;
  EXPECT_EQ(word(f.images.at(".DAT"), D_GROW_COUNT), 5) << "grow_count";
  EXPECT_EQ(word(f.images.at(".DAT"), D_NEXT_NEW), 60) << "next_new";
  EXPECT_EQ(hex(f.images.at(".DAT"), slot_at(1, ACCT_LEN), ACCT_LEN), hex(record_of(s, 1, 1), 0, ACCT_LEN))
      << "slot 1 at byte 138";

  // The first split: 41 keys fill node 1, the 42nd leaves 20 there, moves 21
  // to node 2 and puts entry number 21 alone in the new root, node 3.
  fmodel::File g;
  fmodel::create(g, s, "ZVACTFIL");
  for (uint32_t n = 1; n <= 42; ++n) ASSERT_EQ(fmodel::add_record(me, g, record_of(s, n, n).data()), 1);
  const Bytes& p = g.images.at(".IXP");
  ASSERT_EQ(p.size(), node_at(4));
  EXPECT_EQ(word(p, H_LAST), 3);
  EXPECT_EQ(word(p, H_ROOT), 3);
  EXPECT_EQ(word(p, count_at(1)), 20);
  EXPECT_EQ(word(p, count_at(2)), 21);
  EXPECT_EQ(word(p, link_at(2)), 0);
  EXPECT_EQ(word(p, count_at(3)), 1);
  EXPECT_EQ(word(p, link_at(3)), 1);                       // node 1
  EXPECT_EQ(word(p, child_at(3, 0, ACCT_ENTRY)), 2);       // entry 0: child node 2
  EXPECT_EQ(word(p, recno_at(3, 0, ACCT_ENTRY)), 21);      //          its record number
  EXPECT_EQ(hex(p, entry_at(3, 0, ACCT_ENTRY) + E_KEY, ACCT_KEY), hex(record_of(s, 21), 0, ACCT_KEY));

  // Releasing slots 3 and then 5: the head is 5, slot 5 names 3, slot 3 names
  // the former head (none); the next add takes slot 5 again.
  ASSERT_EQ(fmodel::delete_record(me, g, record_of(s, 3, 3).data()), 1);
  ASSERT_EQ(fmodel::delete_record(me, g, record_of(s, 5, 5).data()), 1);
  const Bytes& d = g.images.at(".DAT");
  EXPECT_EQ(word(d, D_FREE_HEAD), 5);
  EXPECT_EQ(word(d, free_link_at(5, ACCT_LEN, ACCT_KEY)), 3);
  EXPECT_EQ(word(d, free_link_at(3, ACCT_LEN, ACCT_KEY)), 0);
  ASSERT_EQ(fmodel::add_record(me, g, record_of(s, 100, 1).data()), 1);
  EXPECT_EQ(word(g.images.at(".DAT"), D_FREE_HEAD), 3);
  EXPECT_EQ(word(g.images.at(".DAT"), D_NEXT_NEW), 43);
}

// Key bytes compare unsigned; equal secondary keys stand in record-number order.
TEST(FormatModelOwn, OrderOfKeysAndRecordNumbers) {
  const Shape& s = shape_named("Key1TwoSec");
  fmodel::Engine me;
  me.drive_free = 1 << 30;
  fmodel::File f;
  fmodel::create(f, s, "ORDER");
  for (uint32_t n : {0x80u, 0x7Fu, 0xFFu, 0x00u}) ASSERT_EQ(fmodel::add_record(me, f, record_of(s, n, 9).data()), 1);
  std::vector<uint8_t> keys;
  for (const auto& [k, r] : fmodel::walk(f, ".IXP")) keys.push_back(k[0]);
  EXPECT_EQ(keys, (std::vector<uint8_t>{0x00, 0x7F, 0x80, 0xFF}));
  std::vector<uint16_t> recnos;
  for (const auto& [k, r] : fmodel::walk(f, ".IX1")) recnos.push_back(r);
  EXPECT_EQ(recnos, (std::vector<uint16_t>{1, 2, 3, 4}));
  ASSERT_EQ(fmodel::delete_record(me, f, record_of(s, 0x7F, 9).data()), 1);  // slot 2
  ASSERT_EQ(fmodel::add_record(me, f, record_of(s, 0x10, 9).data()), 1);     // slot 2 again
  recnos.clear();
  for (const auto& [k, r] : fmodel::walk(f, ".IX1")) recnos.push_back(r);
  EXPECT_EQ(recnos, (std::vector<uint16_t>{1, 2, 3, 4}));
}

// ---- Fixed scenarios, one per rule ---------------------------------------------
// The 30-byte keys give order 7 (6 to 13 entries a node), so a few records
// reach every case of the tree; the 8-byte keys give order 21.
struct Scenario {
  const char* name;
  const char* shape;
  std::function<void(Runner&)> run;
  int fmodel::Rules::*rule;  // the rule the scenario exists for
};

void add_range(Runner& r, uint32_t from, uint32_t to, uint32_t step = 1) {
  for (uint32_t n = from; n <= to; n += step) r.add(record_of(r.s, n, n % 3));
}
void del_keys(Runner& r, std::initializer_list<uint32_t> ns) {
  for (uint32_t n : ns) r.del(record_of(r.s, n, n % 3));
}

const Scenario SCENARIOS[] = {
    {"FirstSplitOf42Keys", "Key8Account", [](Runner& r) { add_range(r, 1, 42); }, &fmodel::Rules::leaf_split},
    {"RootSplitGrowsThirdLevel", "Key30NoSec", [](Runner& r) { add_range(r, 1, 120); }, &fmodel::Rules::inner_split},
    {"NewKeyPromotedCarriesItsSlot", "Key30NoSec",
     [](Runner& r) {
       add_range(r, 10, 130, 10);
       r.add(record_of(r.s, 65));
     },
     &fmodel::Rules::new_root},
    {"BorrowFromRight", "Key30NoSec",
     [](Runner& r) {
       add_range(r, 10, 140, 10);
       del_keys(r, {10});
     },
     &fmodel::Rules::borrow_right},
    {"BorrowFromLeftForLastChild", "Key30NoSec",
     [](Runner& r) {
       add_range(r, 10, 140, 10);
       r.add(record_of(r.s, 15));
       del_keys(r, {80, 90});
     },
     &fmodel::Rules::borrow_left},
    {"MergeAndRootCollapse", "Key30NoSec",
     [](Runner& r) {
       add_range(r, 10, 140, 10);
       del_keys(r, {140, 10});
     },
     &fmodel::Rules::root_collapse},
    {"LastChildMergesIntoLeft", "Key30NoSec",
     [](Runner& r) {
       add_range(r, 10, 140, 10);
       del_keys(r, {140, 130});
     },
     &fmodel::Rules::merge_last_child},
    {"InnerKeyReplacedBySuccessor", "Key30NoSec",
     [](Runner& r) {
       add_range(r, 10, 150, 10);
       del_keys(r, {70});
     },
     &fmodel::Rules::successor},
    {"ReleasedNodeTakenBySplit", "Key30NoSec",
     [](Runner& r) {
       add_range(r, 10, 300, 10);
       del_keys(r, {300, 290, 280, 270, 260, 250, 240});
       add_range(r, 301, 330);
     },
     &fmodel::Rules::node_reused},
    {"EmptiedIndexAndReusedSlots", "Key8Account",
     [](Runner& r) {
       add_range(r, 1, 5);
       del_keys(r, {3, 5, 1, 2, 4});
       add_range(r, 6, 9);
     },
     &fmodel::Rules::slot_reused},
    {"DataFileGrowsByUnits", "Key8Account", [](Runner& r) { add_range(r, 1, 60); }, &fmodel::Rules::growth},
    {"EqualSecondaryKeysInRecordOrder", "Key1TwoSec",
     [](Runner& r) {
       for (uint32_t n = 250; n > 0; --n) r.add(record_of(r.s, n, 7));
       for (int n = 250; n > 0; n -= 3) r.del(record_of(r.s, uint32_t(n), 7));
     },
     &fmodel::Rules::leaf_split},
    {"UpdateKeepsSlotMovesSecondary", "Key8TwoSecWide",
     [](Runner& r) {
       for (uint32_t n = 1; n <= 60; ++n) r.add(record_of(r.s, n, n % 5));
       for (uint32_t n = 1; n <= 60; n += 3) r.update(record_of(r.s, n, n % 5), record_of(r.s, n, 100 + n));
       r.update(record_of(r.s, 2, 2), record_of(r.s, 4, 9));  // onto a present key: fails, 2 stays deleted
     },
     &fmodel::Rules::slot_reused},
    {"SlotLimitRefusesCleanly", "Key8Account",
     [](Runner& r) {
       r.me.slot_limit = 5;
       isam::testing::set_slot_limit(*r.e, r.file, 5);
       add_range(r, 1, 5);  // slots 1 to 4; the fifth add is refused with nothing written
       del_keys(r, {2});
       add_range(r, 6, 7);  // slot 2 again, then refused
     },
     &fmodel::Rules::slot_reused},
    {"DeleteWithImageNotAsStored", "Key8TwoSecWide",
     [](Runner& r) {
       add_range(r, 1, 30);
       // The caller's image of record 5 carries other secondary keys: the
       // entries of the stored keys go all the same, and the slot, taken
       // again by record 31, is named by no stale entry.
       r.del(record_of(r.s, 5, 77));
       r.add(record_of(r.s, 31, 5 % 3));
     },
     &fmodel::Rules::slot_reused},
    {"CountedSpaceRefusesAdd", "Key8Account",
     [](Runner& r) {
       int16_t entry = isam::testing::space_entry(*r.e, r.file);
       isam::testing::set_free_count(*r.e, entry, 1025 + 138);
       r.me.drive_free = 1025 + 138;
       add_range(r, 1, 3);  // 1163, then 1025: both go in; at 887 the third is refused
       del_keys(r, {1});    // a reused slot is not charged, nor is the released one credited
       isam::testing::set_free_count(*r.e, entry, 1025);
       r.me.drive_free = 1025;
       add_range(r, 4, 5);
     },
     &fmodel::Rules::slot_reused},
    {"KeysOnlyFileSplitsAndMerges", "Key30KeysOnly",
     [](Runner& r) {
       add_range(r, 1, 100);
       for (uint32_t n = 1; n <= 100; n += 2) r.del(record_of(r.s, n));
     },
     &fmodel::Rules::merge},
};

struct ScenarioCase {
  const Scenario* sc;
  int32_t pages;
};
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.sc->name << "/cache" << c.pages; }

class FormatModelScenario : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(FormatModelScenario, FilesEqualTheModel) {
  const Scenario& sc = *GetParam().sc;
  Bench bench(GetParam().pages);
  Runner r(shape_named(sc.shape), bench);
  r.create();
  sc.run(r);
  EXPECT_GT(r.me.rules.*sc.rule, 0) << "the scenario did not reach its rule";
  r.reopen();
  r.check_walks();
  r.finish();
}

std::vector<ScenarioCase> scenario_cases() {
  std::vector<ScenarioCase> v;
  for (const Scenario& sc : SCENARIOS)
    for (int32_t pages : {0, 3, -1}) v.push_back({&sc, pages});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Rules, FormatModelScenario, ::testing::ValuesIn(scenario_cases()),
                         [](const auto& info) {
                           return std::string(info.param.sc->name) + "_cache" +
                                  (info.param.pages < 0 ? std::string("Default") : std::to_string(info.param.pages));
                         });

// ---- Seeded random runs -----------------------------------------------------------------
struct RandomCase {
  const Shape* s;
  int32_t pages;
  uint32_t seed;
  int ops;
};
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.s->name << "/" << c.pages << "/" << c.seed; }

class FormatModelRandom : public ::testing::TestWithParam<RandomCase> {};

// Random operations on one file: adds with new and present keys, deletes of
// stored records and of absent keys, updates that keep or change the primary
// key (some onto a present key), and now and then a close and reopen.
struct RandomDriver {
  Runner& r;
  std::mt19937 rng;
  std::map<Bytes, Bytes, harness::BytesLess> stored;  // primary key -> record as stored

  RandomDriver(Runner& runner, uint32_t seed) : r(runner), rng(seed) {}
  int pick(int n) { return int(rng() % uint32_t(n)); }
  Bytes key_of(const Bytes& rec) const {
    return Bytes(rec.begin() + r.s.key_offset, rec.begin() + r.s.key_offset + r.s.key_len);
  }
  // Key bytes from values around the signed/unsigned edge; a 1-byte key takes
  // any value. Secondary keys from two or three letters a byte.
  Bytes random_record() {
    static const uint8_t alphabet[] = {0x00, 0x01, 0x41, 0x7F, 0x80, 0xFE, 0xFF};
    const Shape& s = r.s;
    Bytes rec(r.rec_size());
    for (auto& b : rec) b = uint8_t(rng());
    for (int i = 0; i < s.key_len; ++i)
      rec[size_t(s.key_offset + i)] = s.key_len == 1 ? uint8_t(rng()) : alphabet[pick(int(sizeof alphabet))];
    if (s.record_len)
      for (int k = 0; k < s.n_sec; ++k)
        for (int i = 0; i < s.sec_len[k]; ++i) rec[size_t(s.sec_off[k] + i)] = uint8_t('a' + pick(i == 0 ? 3 : 2));
    return rec;
  }
  Bytes any_stored() {
    auto it = stored.begin();
    std::advance(it, pick(int(stored.size())));
    return it->second;
  }
  void take_key(Bytes& to, const Bytes& from) const {
    std::copy_n(from.begin() + r.s.key_offset, r.s.key_len, to.begin() + r.s.key_offset);
  }
  // One operation; `growing` favours adds, else deletes.
  void step(bool growing) {
    int roll = pick(100);
    int add_share = growing ? 60 : 22;
    if (roll < 3) {
      r.reopen();
    } else if (roll < 4) {
      r.reopen_grown();
    } else if (roll < 4 + add_share || stored.empty()) {
      Bytes rec = random_record();
      if (!stored.empty() && pick(7) == 0) take_key(rec, any_stored());
      if (r.add(rec)) stored[key_of(rec)] = rec;
    } else if (roll < 84) {
      Bytes rec = pick(8) == 0 ? random_record() : any_stored();
      if (r.del(rec)) stored.erase(key_of(rec));
    } else {
      // An old image now and then not as stored (the key alone names the record).
      Bytes old = pick(10) == 0 ? random_record() : any_stored();
      if (pick(10) == 0) take_key(old, any_stored());
      Bytes nw = random_record();
      int how = pick(20);
      if (how < 10) take_key(nw, old);
      else if (how < 13) take_key(nw, any_stored());
      bool deleted = stored.count(key_of(old)) != 0;
      if (r.update(old, nw)) {
        stored.erase(key_of(old));
        stored[key_of(nw)] = nw;
      } else if (deleted) {
        stored.erase(key_of(old));
      }
    }
  }
};

std::string rules_line(const fmodel::Rules& u) {
  std::ostringstream o;
  o << "splits " << u.leaf_split << "+" << u.inner_split << " roots " << u.new_root << " successor " << u.successor
    << " borrow R/L " << u.borrow_right << "/" << u.borrow_left << " merges " << u.merge << "+" << u.merge_last_child
    << " collapses " << u.root_collapse << " nodes reused " << u.node_reused << " slots reused " << u.slot_reused
    << " growths " << u.growth;
  return o.str();
}

// Grows the file, then shrinks it.
TEST_P(FormatModelRandom, FilesEqualTheModel) {
  const RandomCase& c = GetParam();
  Bench bench(c.pages);
  Runner r(*c.s, bench);
  r.create();
  RandomDriver d(r, c.seed);
  size_t most = 0;
  int deepest = 0;
  for (int op = 0; op < c.ops && !HasFailure(); ++op) {
    d.step(op < c.ops * 3 / 5);
    most = std::max(most, d.stored.size());
    deepest = std::max(deepest, fmodel::tree_depth(r.mf, ".IXP"));
  }
  r.reopen();
  r.check_walks();
  r.finish();
  const fmodel::Rules& u = r.me.rules;
  EXPECT_GT(u.leaf_split, 0);
  EXPECT_GT(u.merge + u.merge_last_child, 0);
  EXPECT_GT(u.borrow_right, 0);
  EXPECT_GT(u.borrow_left, 0);
  std::cout << "  " << most << " records at most, primary depth " << deepest << "; " << rules_line(u) << "\n";
}

// Two files in one engine, their operations interleaved, then the first
// closed and a third made and run in the index blocks it freed: the work
// areas that outlive an operation (the right half of the last split) and the
// blocks' buffers pass from one file to another.
TEST(FormatModelFiles, InterleavedFilesShareTheEngine) {
  for (int32_t pages : {0, 4}) {
    SCOPED_TRACE(pages);
    Bench bench(pages);
    Runner a(shape_named("Key8Account"), bench, 0, "ALPHA");
    Runner b(shape_named("Key30NoSec"), bench, 1, "B");
    a.create();
    b.create();
    RandomDriver da(a, 7), db(b, 8);
    for (int op = 0; op < 1600 && !::testing::Test::HasFailure(); ++op) (op % 3 ? da : db).step(op < 1000);
    a.finish();
    Runner c(shape_named("Key1TwoSec"), bench, 2, "C");
    c.create();
    RandomDriver dc(c, 9);
    for (int op = 0; op < 600 && !::testing::Test::HasFailure(); ++op) (op % 2 ? dc : db).step(op < 400);
    b.finish();
    c.finish();
  }
}

std::vector<RandomCase> random_cases() {
  std::vector<RandomCase> v;
  uint32_t seed = 20261223;
  for (const Shape& s : SHAPES)
    for (int32_t pages : {0, 5, -1}) v.push_back({&s, pages, seed++, s.key_len == 1 ? 1500 : 5000});
  // A long run that takes the 30-byte keys (order 7) to four levels, compared
  // at its reopens.
  v.push_back({&shape_named("Key30NoSec"), 5, seed++, 16000});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Seeded, FormatModelRandom, ::testing::ValuesIn(random_cases()), [](const auto& info) {
  return std::string(info.param.s->name) + "_cache" +
         (info.param.pages < 0 ? std::string("Default") : std::to_string(info.param.pages)) +
         (info.param.ops > 10000 ? "_FourLevels" : "");
});

}  // namespace
