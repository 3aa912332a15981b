// The verifier: a sound file gives no problem, each kind of damage gives the
// problem that names it.
#include "isam/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/process.h"
#include "tests/verify/fixture.h"

namespace fs = std::filesystem;
using namespace verify_fixture;

namespace {

// Checks the verifier against files whose right answer is known: sound ones must give no line, and
// a damaged one must give the line that names its damage. Tests change a Fixture in memory, write
// it out, and collect the problem lines and the summary through callbacks. The DAMAGES table
// serves twice, once for the wording of the problems and once to compare the threaded check with
// the serial one. The remaining tests cover path handling, the limit on tree depth, and the walk
// that delivers entries with their records.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("verify-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dirtext_ = dir_.string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each line is copied into a string, so the list does not depend on the verifier's buffer after
  // the call.
  static void collect(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

  std::vector<std::string> verify(const char* name = "TESTFIL", isam::verify_summary* sum = nullptr) {
    std::vector<std::string> lines;
    int32_t n = isam::verify_indexed_file_summary(dirtext_.c_str(), name, collect, &lines, sum);
    // The returned count must match the delivered lines on each use of this helper, whatever else
    // the test looks at.
    EXPECT_EQ(n, static_cast<int32_t>(lines.size()));
    return lines;
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    // Used for failure messages, to show all problems found, one on a line.
    for (auto& l : lines) s += "  " + l + "\n";
    return s;
  }

  fs::path dir_;
  std::string dirtext_;
};

TEST_F(VerifyTest, SoundFileHasNoProblemAndIsCounted) {
  Fixture f;
  f.write(dir_);
  isam::verify_summary s{};
  auto lines = verify("TESTFIL", &s);
  EXPECT_TRUE(lines.empty()) << joined(lines);
  // 9 entries in node 1, 10 in node 2 and 1 in the root.
  EXPECT_EQ(s.index[0].entries, 20);
  EXPECT_EQ(s.index[0].tree_nodes, 3);
  EXPECT_EQ(s.index[0].depth, 2);
  EXPECT_EQ(s.index[0].free_nodes, 2);
  EXPECT_EQ(s.index[0].order, 7);
  EXPECT_EQ(s.index[1].entries, 20);
  EXPECT_EQ(s.index[1].depth, 1);
  // The header's n_secondary is 1, so the place of a second secondary index stays unused.
  EXPECT_FALSE(s.index[2].present);
  // Slots are numbered from 1, so next_new 23 means 22 were handed out: the 20 in use and the 2
  // free ones below.
  EXPECT_EQ(s.data.next_new, 23);
  EXPECT_EQ(s.data.slots_in_use, 20);
  EXPECT_EQ(s.data.free_slots, 2);
}

// A new account file as the engine creates it: 8-byte primary key, 138-byte
// records, grow_blocks 4, one 9-byte secondary key at offset 8.
TEST_F(VerifyTest, NewEmptyFileIsSound) {
  Fixture f;
  f.ixp = index_header(0, 1, 8, 0, 138, 1, 0, 1, 4);
  // An empty index still has its root: node 1, a leaf without entries. The entry length is the
  // 8-byte key plus 4.
  put_node(f.ixp, 1, 0, {}, 12);
  f.ix1 = index_header(1, 1, 9, 8, 138, 1, 0, 1, 4);
  put_node(f.ix1, 1, 0, {}, 13);
  // The size must agree with grow_count x grow_blocks, here 1 x 4 pages.
  f.dat.assign(4 * PAGE, 0);
  for (size_t b = 0; b < 4; ++b) {
    // Each of the four pages starts with next_new 1 and grow_count 1, not just the first. As
    // next_new is 1, no slot is handed out and the words in the later pages belong to no record.
    put16(f.dat, b * PAGE, 1);
    put16(f.dat, b * PAGE + 4, 1);
  }
  f.write(dir_);
  // The bytes of the header that the format fixes.
  const uint8_t want[] = {0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x15, 0x00, 0x00,
                          0x00, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00};
  // The words are stored low byte first: 0x15 is order 21, from 508 / 12 = 42 halved, and 0x8A is
  // the record length 138.
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), f.ixp.begin() + H_INDEX_NO));
  isam::verify_summary s{};
  auto lines = verify("TESTFIL", &s);
  EXPECT_TRUE(lines.empty()) << joined(lines);
  EXPECT_EQ(s.index[0].entries, 0);
  EXPECT_EQ(s.index[0].depth, 1);
  // 508 / 13 gives 39 entries, and half of that rounded down is 19.
  EXPECT_EQ(s.index[1].order, 19);
  EXPECT_EQ(s.data.slots_in_use, 0);
}

// A file of keys only: no data file, no secondary index files, every entry
// carrying 65535.
TEST_F(VerifyTest, KeysOnlyFile) {
  Fixture f;
  // Assigning the header drops the fixture's nodes, so nodes 4 and 5 are gone and last_node is 3.
  // Record length and grow_blocks are 0, while n_secondary stays 1 although no secondary index is
  // written.
  f.ixp = index_header(0, 1, PKEY, 0, 0, 3, 0, 3, 0);
  auto keys = [](int from, int to) {
    std::vector<Entry> v;
    for (int i = from; i <= to; ++i) v.push_back(Entry{0, 0xFFFF, Fixture::pkey(i)});
    return v;
  };
  put_node(f.ixp, 1, 0, keys(0, 8), PKEY + 4);
  put_node(f.ixp, 2, 0, keys(10, 19), PKEY + 4);
  // The root's link leads to node 1 with the smaller keys, and its entry's child to node 2 with
  // the greater ones.
  put_node(f.ixp, 3, 1, {Entry{2, 0xFFFF, Fixture::pkey(9)}}, PKEY + 4);
  // write() removes old files before it writes, so a file switched off here is really absent.
  f.write_dat = false;
  f.write_ix1 = false;
  f.write(dir_);
  auto lines = verify();
  EXPECT_TRUE(lines.empty()) << joined(lines);

  // In a file of keys only, an entry with a real record number is the fault; one changed entry
  // must give exactly one line.
  put16(f.ixp, Fixture::pentry_off(2, 3) + E_RECNO, 7);
  f.write(dir_);
  lines = verify();
  ASSERT_EQ(lines.size(), 1u) << joined(lines);
  EXPECT_NE(lines[0].find("carries record number 7"), std::string::npos) << lines[0];
}

// One row of the damage table. `apply` changes the images or write flags of a sound Fixture before
// it is written, and `what` names the row in failure messages.
struct Damage {
  const char* what;
  std::function<void(Fixture&)> apply;
  const char* expect;  // a part of one of the problem lines
};

// Exchanges n bytes in place. Nothing is checked here: both ranges must lie inside b and must not
// overlap.
void swap_bytes(Bytes& b, size_t a, size_t c, size_t n) {
  for (size_t i = 0; i < n; ++i) std::swap(b[a + i], b[c + i]);
}

// One damage often breaks several rules at once, so a row names just the line it must bring out
// and leaves others open. Key length 31, for example, also no longer fits entry length 34. A new
// row is picked up by both the wording test and the threaded comparison.
const Damage DAMAGES[] = {
    // Headers
    {"key_len above 30", [](Fixture& f) { put16(f.ixp, H_KEY_LEN, 31); }, "key_len 31 lies outside 1..30"},
    {"entry_len not key_len + 4", [](Fixture& f) { put16(f.ixp, H_ENTRY_LEN, 30); }, "entry_len 30 is not"},
    {"order not derived", [](Fixture& f) { put16(f.ixp, H_ORDER, 8); }, "order 8 is not"},
    {"root beyond last_node", [](Fixture& f) { put16(f.ixp, H_ROOT, 9); }, "root_node 9 lies outside"},
    {"free_node beyond last_node", [](Fixture& f) { put16(f.ixp, H_FREE, 6); }, "free_node 6 lies outside"},
    {"last_node beyond the file", [](Fixture& f) { put16(f.ixp, H_LAST, 7); }, "last_node 7 needs 8"},
    {"pages beyond last_node", [](Fixture& f) { f.ixp.resize(f.ixp.size() + PAGE); }, "1 pages beyond last_node"},
    {"n_secondary above 2", [](Fixture& f) { put16(f.ixp, H_N_SEC, 3); }, "n_secondary 3 lies outside"},
    {"n_secondary differs", [](Fixture& f) { put16(f.ix1, H_N_SEC, 2); }, "n_secondary 2 differs"},
    {"index_no wrong", [](Fixture& f) { put16(f.ix1, H_INDEX_NO, 2); }, "index_no is 2, not 1"},
    {"record too short for key and link", [](Fixture& f) { put16(f.ixp, H_REC_LEN, 31); },
     "cannot hold the primary key"},
    {"record above 512", [](Fixture& f) { put16(f.ixp, H_REC_LEN, 600); }, "record_len 600 lies outside"},
    {"grow_blocks 0", [](Fixture& f) { put16(f.ixp, H_GROW, 0); }, "grow_blocks 0 is below 1"},
    {"secondary key outside the record", [](Fixture& f) { put16(f.ix1, H_KEY_OFF, 38); },
     "does not lie inside the 40-byte record"},
    // Nodes and order
    {"keys out of order", [](Fixture& f) { swap_bytes(f.ixp, Fixture::pentry_off(1, 2), Fixture::pentry_off(1, 3), 34); },
     "is out of order after"},
    {"separator out of order",
     [](Fixture& f) { swap_bytes(f.ixp, Fixture::pentry_off(3, 0), Fixture::pentry_off(2, 0), 34);
       // The swap moved the child numbers along with the keys. Putting 2 back in the root and 0 in
       // the leaf leaves the tree's shape sound, with only keys 9 and 10 exchanged.
       put16(f.ixp, Fixture::pentry_off(3, 0), 2); put16(f.ixp, Fixture::pentry_off(2, 0), 0); },
     "is out of order after"},
    {"duplicate primary key",
     [](Fixture& f) { Bytes k = Fixture::pkey(4); std::copy(k.begin(), k.end(), f.ixp.begin() + long(Fixture::pentry_off(1, 5) + E_KEY)); },
     "appears twice"},
    {"secondary entries out of order",
     [](Fixture& f) { swap_bytes(f.ix1, Fixture::sentry_off(1, 0), Fixture::sentry_off(1, 1), 8); }, "is out of order"},
    {"underfull node", [](Fixture& f) { put16(f.ixp, count_at(2), 5); }, "node 2 holds 5 entries, fewer than 6"},
    {"overfull node", [](Fixture& f) { put16(f.ixp, count_at(2), 14); }, "node 2 holds 14 entries, more than 13"},
    {"impossible count", [](Fixture& f) { put16(f.ixp, count_at(2), 15); }, "node 2 holds the impossible count 15"},
    {"negative count", [](Fixture& f) { put16(f.ixp, count_at(3), 0x8000); }, "impossible count -32768"},
    {"uneven leaf depth",
     [](Fixture& f) {
       // node 2 turns into an inner node over two leaves: records 10..14 and 16..19 one level deeper
       put_node(f.ixp, 2, 4, {Fixture::pentry(15, 5)}, PKEY + 4);
       // The new leaves hold 5 and 4 entries, below the minimum of 6, so lines about underfull
       // nodes may accompany the one expected.
       put_node(f.ixp, 4, 0, f.pentries(10, 14), PKEY + 4);
       put_node(f.ixp, 5, 0, f.pentries(16, 19), PKEY + 4);
       // Nodes 4 and 5 were the free-node list. They are in the tree now, so the list must be
       // empty or they would count as both.
       put16(f.ixp, H_FREE, 0);
     },
     "leaf node 4 lies at level 3, the leftmost leaf at level 2"},
    {"child cycle", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(3, 0), 3); }, "node 3 is reached a second time"},
    {"shared subtree", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(3, 0), 1); }, "node 1 is reached a second time"},
    {"child outside the file", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(3, 0), 40); },
     "node 40 named by node 3 lies outside"},
    {"leaf naming a subtree", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(1, 0), 4); }, "leaf node 1 names subtree 4"},
    {"inner node without subtree", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(3, 0), 0); },
     "inner node 3 has no subtree after entry 0"},
    {"empty root with a subtree", [](Fixture& f) { put16(f.ixp, count_at(3), 0); }, "root node 3 has no entries"},
    {"node 1 not the leftmost leaf",
     [](Fixture& f) {
       // The two leaves change places and the root's pointers are changed to match, so the keys
       // still come in order. What remains wrong is that the leftmost leaf is node 2.
       swap_bytes(f.ixp, Fixture::node_off(1), Fixture::node_off(2), PAGE);
       put16(f.ixp, link_at(3), 2);
       put16(f.ixp, Fixture::pentry_off(3, 0), 1);
     },
     "the leftmost leaf is node 2, not node 1"},
    // Free-node list
    {"free-list cycle", [](Fixture& f) { put16(f.ixp, link_at(5), 4); }, "runs into node 4 a second time"},
    {"node both free and in the tree", [](Fixture& f) { put16(f.ixp, link_at(5), 2); },
     "node 2 is both on the free-node list and in the tree"},
    {"free node with entries", [](Fixture& f) { put16(f.ixp, count_at(4), 3); }, "free node 4 holds count 3"},
    {"leaked node", [](Fixture& f) { put16(f.ixp, H_FREE, 5); }, "node 4 is neither in the tree nor on the free-node list"},
    {"free list leaves the file", [](Fixture& f) { put16(f.ixp, link_at(5), 9); },
     "the free-node list names node 9"},
    // Data file
    {"primary entry names a free slot", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(1, 0) + E_RECNO, 21); },
     "names slot 21, which is on the free chain"},
    {"primary entry beyond next_new", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(1, 0) + E_RECNO, 23); },
     "names slot 23, outside the slots handed out"},
    {"placeholder left", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(2, 4) + E_RECNO, 0xFFFF); },
     "carries the placeholder record number 65535"},
    {"two primary entries share a slot",
     [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(1, 1) + E_RECNO, Fixture::slot(0)); },
     "which another primary entry names too"},
    {"record key differs from its entry", [](Fixture& f) { f.dat[Fixture::slot_off(Fixture::slot(5)) + 3] ^= 1; },
     "holds primary key"},
    {"secondary key differs from its entry",
     [](Fixture& f) { f.dat[Fixture::slot_off(Fixture::slot(7)) + SKEY_OFF + 3] = 9; }, "at offset 32, not"},
    {"secondary entry missing", [](Fixture& f) { put16(f.ix1, count_at(1), 19); }, "has no entry"},
    {"secondary entry twice",
     [](Fixture& f) {  // entries 0 and 1 carry the same key (records 0 and 5); both name slot 1 now
       // Entry 1 named slot 6 before, so that slot loses its entry while slot 1 gets two.
       put16(f.ix1, Fixture::sentry_off(1, 1) + E_RECNO, get16(f.ix1, Fixture::sentry_off(1, 0) + E_RECNO));
     },
     "has more than one entry"},
    {"secondary entry names a free slot", [](Fixture& f) { put16(f.ix1, Fixture::sentry_off(1, 19) + E_RECNO, 22); },
     "names slot 22, which is on the free chain"},
    {"free chain cycle", [](Fixture& f) { put16(f.dat, Fixture::free_link_off(21), 22); },
     "runs into slot 22 a second time"},
    {"free chain beyond next_new", [](Fixture& f) { put16(f.dat, D_FREE_HEAD, 30); }, "the free chain names slot 30"},
    {"slot neither used nor free", [](Fixture& f) { put16(f.dat, D_FREE_HEAD, 21); }, "slot 22 is neither in use nor on the free chain"},
    {"next_new 0", [](Fixture& f) { put16(f.dat, D_NEXT_NEW, 0); }, "next_new is 0"},
    {"grow_count against the file size", [](Fixture& f) { put16(f.dat, D_GROW_COUNT, 3); }, "grow_count 3 x grow_blocks 1"},
    {"slots beyond the file", [](Fixture& f) { put16(f.dat, D_NEXT_NEW, 40); put16(f.dat, D_GROW_COUNT, 2); }, "slot 39 ends at byte 1600"},
    // Truncated and missing files
    {"index cut inside the root", [](Fixture& f) { f.ixp.resize(3 * PAGE + 100); }, "node 3 cannot be read whole"},
    {"index cut inside a free node", [](Fixture& f) { f.ixp.resize(4 * PAGE + 100); },
     "free node 4 cannot be read whole"},
    {"index cut inside its header", [](Fixture& f) { f.ixp.resize(30); }, "header cannot be read whole"},
    {"secondary index empty", [](Fixture& f) { f.ix1.clear(); }, "TESTFIL.IX1: the 40-byte header cannot be read"},
    {"data file cut", [](Fixture& f) { f.dat.resize(500); }, "cannot be read whole"},
    {"data file cut inside its header", [](Fixture& f) { f.dat.resize(4); }, "6-byte header cannot be read"},
    {"data file missing", [](Fixture& f) { f.write_dat = false; }, "TESTFIL.DAT: cannot be opened"},
    {"secondary index missing", [](Fixture& f) { f.write_ix1 = false; }, "TESTFIL.IX1: cannot be opened"},
};

TEST_F(VerifyTest, EachDamageIsReported) {
  for (const Damage& d : DAMAGES) {
    // A fresh fixture for each row keeps one damage from adding to the next.
    Fixture f;
    d.apply(f);
    f.write(dir_);
    auto lines = verify();
    bool found = false;
    for (auto& l : lines) {
      EXPECT_EQ(l.find('\n'), std::string::npos);
      // A part of a line is enough, since the full line also carries the path and further details.
      if (l.find(d.expect) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << d.what << ": no line with \"" << d.expect << "\" among\n" << joined(lines);
  }
}

// Every field of a summary, so that two can be compared whole.
std::string summary_text(const isam::verify_summary& s) {
  // The text lists fields by hand: one added to the summary is not compared until it is added here
  // too. The names in it show which field differs when a comparison fails.
  std::string t;
  auto add = [&t](const char* name, long long v) { t += std::string(name) + "=" + std::to_string(v) + " "; };
  for (const isam::verify_index_info& x : s.index) {
    add("examined", x.examined), add("present", x.present), add("size", x.file_size);
    // The file name is text, so it cannot go through `add`, which takes numbers.
    t += std::string("name=") + x.file_name + " ";
    add("index_no", x.index_no), add("n_sec", x.n_secondary), add("key_len", x.key_len);
    add("entry_len", x.entry_len), add("order", x.order), add("key_off", x.key_offset);
    add("rec_len", x.record_len), add("last", x.last_node), add("free", x.free_node), add("root", x.root_node);
    add("grow", x.grow_blocks), add("entries", x.entries), add("nodes", x.tree_nodes), add("depth", x.depth);
    add("free_nodes", x.free_nodes);
    t += "| ";
  }
  const isam::verify_data_info& d = s.data;
  add("examined", d.examined), add("present", d.present), add("size", d.file_size), add("next_new", d.next_new);
  add("free_head", d.free_head), add("grow_count", d.grow_count), add("in_use", d.slots_in_use);
  add("free_slots", d.free_slots);
  return t;
}

// Has verify_indexed_file_first read the records on the second thread for
// every file, however small, while it lives; the noted walk of the
// secondary index on a third thread too, or never, as `walks_apart` says.
struct EveryFileApart {
  // A threshold of 0 admits files of any size, and UINT32_MAX keeps the walk from going apart.
  // Both setters hand back the previous value, which is kept for the destructor.
  explicit EveryFileApart(bool walks_apart = true)
      : walks_before(isam::verify_walks_apart_from(walks_apart ? 0 : UINT32_MAX)) {}
  uint32_t before = isam::verify_apart_from(0);
  uint32_t walks_before;
  // The thresholds outlast this object. Without restoring them, a later test that relies on the
  // default size would run with the forced setting.
  ~EveryFileApart() {
    isam::verify_apart_from(before);
    isam::verify_walks_apart_from(walks_before);
  }
};

// The check that tells its first problem alone, with the records read on a
// second thread and the secondary index walked meanwhile with its entries
// noted, tells what the serial check tells: the same count, the same
// summary, and as its one line the serial check's first; the table says
// whether the noted walk was taken or its entries judged again.
class VerifyApartTest : public VerifyTest {
 protected:
  // Runs both checks on the files now in dir_, so the caller must have written the fixture first.
  // The threaded one comes last, and verify_last_apart() read afterwards therefore speaks of it.
  void expect_same_as_serial(const std::string& what) {
    std::vector<std::string> serial, first;
    isam::verify_summary s1{}, s2{};
    const int32_t n1 = isam::verify_indexed_file_summary(dirtext_.c_str(), "TESTFIL", collect, &serial, &s1);
    const int32_t n2 = isam::verify_indexed_file_first(dirtext_.c_str(), "TESTFIL", collect, &first, &s2);
    // The second call delivers one line at most but must still count all problems, so its result
    // is compared with the serial count and not with the lines received.
    EXPECT_EQ(n2, n1) << what << "\n" << joined(serial);
    // This has to stop the function on failure, because first[0] is read next.
    ASSERT_EQ(first.size(), n1 > 0 ? 1u : 0u) << what << "\n" << joined(first);
    if (n1 > 0) {
      EXPECT_EQ(first[0], serial[0]) << what << "\n" << joined(serial);
    }
    EXPECT_EQ(summary_text(s2), summary_text(s1)) << what;
  }
};

// Both entries have secondary key 0 and name slots 1 and 6. After the swap the keys still ascend
// and only the record numbers of equal keys are out of order.
void out_of_order_secondary(Fixture& f) {
  swap_bytes(f.ix1, Fixture::sentry_off(1, 0), Fixture::sentry_off(1, 1), 8);
}

TEST_F(VerifyApartTest, TellsWhatTheSerialCheckTells) {
  using isam::VerifyApart;
  // `way` is the course the threaded check must have taken, asked for beside the equal results.
  // Without it, a case could pass although its noted walk was never used.
  struct Case {
    const char* what;
    std::function<void(Fixture&)> apply;
    VerifyApart way;
  };
  const Case cases[] = {
      {"sound", [](Fixture&) {}, VerifyApart::taken},
      {"primary keys out of order",
       [](Fixture& f) { swap_bytes(f.ixp, Fixture::pentry_off(1, 2), Fixture::pentry_off(1, 3), 34); },
       VerifyApart::taken},
      {"primary subtree outside the file", [](Fixture& f) { put16(f.ixp, Fixture::pentry_off(3, 0), 40); },
       VerifyApart::walked_again},
      {"secondary entries out of order", out_of_order_secondary, VerifyApart::taken},
      {"secondary root of an impossible count", [](Fixture& f) { put16(f.ix1, count_at(1), 200); },
       VerifyApart::taken},
      {"secondary node leaked", [](Fixture& f) { f.ix1.resize(f.ix1.size() + PAGE); put16(f.ix1, H_LAST, 2); },
       VerifyApart::taken},
      {"slots no index names", [](Fixture& f) { put16(f.dat, D_FREE_HEAD, 21); }, VerifyApart::taken},
      {"secondary entries missing", [](Fixture& f) { put16(f.ix1, count_at(1), 17); }, VerifyApart::taken},
      {"secondary key differs from the record's",
       [](Fixture& f) { f.dat[Fixture::slot_off(Fixture::slot(7)) + SKEY_OFF + 3] = 9; }, VerifyApart::walked_again},
      // Every key is still there, in the wrong records: a sum of the keys'
      // hashes alone would not see it.
      {"secondary keys of two records swapped",
       [](Fixture& f) {
         // Record 1 in slot 8 has key 1 and record 2 in slot 15 has key 2. The index is left
         // alone, so two of its entries now disagree with their records.
         swap_bytes(f.dat, Fixture::slot_off(Fixture::slot(1)) + SKEY_OFF, Fixture::slot_off(Fixture::slot(2)) + SKEY_OFF,
                    SKEY);
       },
       VerifyApart::walked_again},
      {"secondary entry twice",
       [](Fixture& f) {
         put16(f.ix1, Fixture::sentry_off(1, 1) + E_RECNO, get16(f.ix1, Fixture::sentry_off(1, 0) + E_RECNO));
       },
       VerifyApart::walked_again},
      {"secondary entry names a free slot",
       [](Fixture& f) { put16(f.ix1, Fixture::sentry_off(1, 19) + E_RECNO, 22); }, VerifyApart::walked_again},
      // Problems on both sides: the primary's come first.
      {"primary and secondary keys out of order",
       [](Fixture& f) {
         // Both indexes are damaged so that the one line delivered shows which side is told first.
         swap_bytes(f.ixp, Fixture::pentry_off(1, 2), Fixture::pentry_off(1, 3), 34);
         out_of_order_secondary(f);
       },
       VerifyApart::taken},
      {"record's primary key differs, secondary out of order",
       [](Fixture& f) {
         // Slot 16 holds record 5; a changed byte in its primary key gives a problem found while
         // reading the records, ahead of those of the secondary index.
         f.dat[Fixture::slot_off(Fixture::slot(5)) + 3] ^= 1;
         out_of_order_secondary(f);
       },
       VerifyApart::taken},
      {"secondary out of order and entries missing",
       [](Fixture& f) {
         out_of_order_secondary(f);
         // Count 18 hides the last two entries, those of key 4 in slots 14 and 19, so their
         // records have no entry.
         put16(f.ix1, count_at(1), 18);
       },
       VerifyApart::taken},
      {"data file cut", [](Fixture& f) { f.dat.resize(500); }, VerifyApart::walked_again},
  };
  // The noted walk beside the primary walk on a thread of its own, and after
  // it on the caller's: the same results either way.
  for (const bool walks_apart : {true, false}) {
    // Lives for one pass of the loop, so the old thresholds are back before the next pass sets its
    // own.
    EveryFileApart apart(walks_apart);
    const std::string way = walks_apart ? " (walks apart)" : " (walks in turn)";
    for (const Case& c : cases) {
      Fixture f;
      c.apply(f);
      f.write(dir_);
      expect_same_as_serial(c.what + way);
      // Must directly follow the comparison, as it asks about the latest run.
      EXPECT_EQ(isam::verify_last_apart(), c.way) << c.what << way;
    }
    // And every damage the verifier names, whichever way the walk went.
    for (const Damage& d : DAMAGES) {
      Fixture f;
      d.apply(f);
      f.write(dir_);
      // These rows state no expected course, so only the results are compared.
      expect_same_as_serial(d.what + way);
    }
  }
}

// Below the size from which a thread pays nothing goes apart, nor is a
// secondary index that cannot be walked noted.
TEST_F(VerifyApartTest, SmallFilesStayOnTheCallersThread) {
  Fixture f;
  f.write(dir_);
  // The default thresholds apply here; the fixture's few kilobytes are too small to be read on a
  // second thread.
  expect_same_as_serial("sound, default size");
  EXPECT_EQ(isam::verify_last_apart(), isam::VerifyApart::no);
  // From here on size no longer keeps the check on one thread, so the second `no` can only come
  // from the unusable secondary index.
  EveryFileApart apart;
  put16(f.ix1, H_KEY_LEN, 31);  // the secondary index cannot be walked
  f.write(dir_);
  expect_same_as_serial("secondary not walkable");
  EXPECT_EQ(isam::verify_last_apart(), isam::VerifyApart::no);
}

TEST_F(VerifyTest, MissingPrimaryIndexIsOneProblem) {
  auto lines = verify("NOSUCH");
  // Without the primary index nothing is said about the other files, though they are absent as
  // well.
  ASSERT_EQ(lines.size(), 1u) << joined(lines);
  EXPECT_EQ(lines[0], dirtext_ + "NOSUCH.IXP: cannot be opened: No such file or directory");
}

TEST_F(VerifyTest, PathsGoThroughDosDrives) {
  Fixture f;
  f.write(dir_);
  // Maps drive V: to the test's directory for the calls that follow.
  harness::set_env("KV_DRIVE_V", dir_.string());
  std::vector<std::string> lines;
  // The lower-case name must lead to the files written as TESTFIL.
  EXPECT_EQ(isam::verify_indexed_file("V:\\", "testfil", collect, &lines), 0) << joined(lines);
  // Without a callback the problems are still counted, so a caller may ask for the number alone.
  EXPECT_EQ(isam::verify_indexed_file("V:\\", "TESTFIL", nullptr, nullptr), 0);
  // Clears the low byte of the key length, turning 30 into 0, which lies outside 1..30.
  f.ixp[H_KEY_LEN] = 0;
  f.write(dir_);
  EXPECT_GT(isam::verify_indexed_file("V:\\", "TESTFIL", nullptr, nullptr), 0);
  // A file that is not there is named by the path tried, with its host path
  // or the reason there is none.
  auto one = [](const char* dir) {
    std::vector<std::string> l;
    isam::verify_indexed_file(dir, "NOSUCH", collect, &l);
    // Any number of lines other than one gives an empty string, which makes the comparison fail
    // without reading past the list.
    return l.size() == 1 ? l[0] : "";
  };
  EXPECT_EQ(one("V:\\"), "V:\\NOSUCH.IXP: cannot be opened: No such file or directory (host path " + dirtext_ +
                           "NOSUCH.IXP)");
  // The last case needs the drive unmapped, and the setting must not reach other tests in the same
  // process.
  harness::unset_env("KV_DRIVE_V");
  EXPECT_EQ(one("V:\\DATA\\"), "V:\\DATA\\NOSUCH.IXP: cannot be opened: drive V: is not mapped (KV_DRIVE_V names no directory)");
}

// A complete binary tree of keys-only entries (1-byte keys), `levels` deep,
// numbered so that node 1 is the leftmost leaf.
Bytes binary_tree(int levels) {
  Bytes ix;
  int next_node = 1, next_key = 1;
  // Builds the subtree whose top is at `level` and returns its node number. Numbers are given once
  // both subtrees are done and keys between them: with 2 levels, node 1 holds key 1, node 2 key 3,
  // and the root is node 3 with key 2.
  std::function<int(int)> build = [&](int level) {
    if (level == levels - 1) {
      int n = next_node++;
      // An entry is 5 bytes, a 1-byte key after the 4 bytes of child and record number.
      put_node(ix, n, 0, {Entry{0, 0xFFFF, {uint8_t(next_key++)}}}, 5);
      return n;
    }
    int left = build(level + 1);
    // Taken after the left subtree and before the right one, which puts the keys in ascending
    // order. One byte holds up to 255, enough for 8 levels.
    uint8_t key = uint8_t(next_key++);
    int right = build(level + 1);
    int n = next_node++;
    // The smaller keys hang on the node's link, the greater ones on its entry's child.
    put_node(ix, n, uint16_t(left), {Entry{uint16_t(right), 0xFFFF, {key}}}, 5);
    return n;
  };
  int root = build(0);
  Bytes h = index_header(0, 0, 1, 0, 0, next_node - 1, 0, root, 1);
  // Writing node 1 already made room for page 0, which stayed zero until the header is copied in.
  // The header comes last because it needs the root and the last node number.
  std::copy(h.begin(), h.begin() + PAGE, ix.begin());
  return ix;
}

TEST_F(VerifyTest, ATreeDeeperThanFiveLevelsIsAProblem) {
  // 5 is the deepest tree allowed; 6 and 7 lie beyond it.
  for (int levels : {5, 6, 7}) {
    SCOPED_TRACE(levels);
    Bytes ix = binary_tree(levels);
    // The unnamed stream is destroyed at the end of the statement, so the file is closed before
    // the verifier opens it.
    std::ofstream(dir_ / "DEEP.IXP", std::ios::binary).write(reinterpret_cast<const char*>(ix.data()), long(ix.size()));
    isam::verify_summary s{};
    std::vector<std::string> lines;
    isam::verify_indexed_file_summary(dirtext_.c_str(), "DEEP", collect, &lines, &s);
    // Depth and entry count must cover the whole tree even past the limit: 7 levels hold 127
    // entries.
    EXPECT_EQ(s.index[0].depth, levels);
    EXPECT_EQ(s.index[0].entries, (1 << levels) - 1);
    std::string deep = dirtext_ + "DEEP.IXP: the tree is " + std::to_string(levels) +
                       " levels deep; readers of the format follow at most 5";
    // With order 50 these one-entry nodes are far from full, so other lines appear at each depth.
    // Only the line about the depth is counted, and it must come exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), deep), levels > 5 ? 1 : 0) << joined(lines);
  }
}

// The three lists run in step: position i in each belongs to the i-th entry delivered.
struct Seen {
  std::vector<uint16_t> recnos;
  std::vector<Bytes> records;
  std::vector<Bytes> keys;
};

// Copies key and record, so what is kept does not hang on the walk's buffers. An entry that comes
// with a null record gets an empty one, which keeps the lists in step.
void collect_entry(void* ctx, const uint8_t* key, int16_t key_len, uint16_t recno, const uint8_t* record,
                   int16_t record_len) {
  auto* s = static_cast<Seen*>(ctx);
  s->recnos.push_back(recno);
  s->keys.emplace_back(key, key + key_len);
  s->records.push_back(record ? Bytes(record, record + record_len) : Bytes{});
}

TEST_F(VerifyTest, WalkDeliversEntriesInKeyOrderWithTheirRecords) {
  Fixture f;
  f.write(dir_);
  Seen p;
  EXPECT_EQ(isam::verify_walk_index(dirtext_.c_str(), "TESTFIL", 0, collect_entry, nullptr, &p), 0);
  ASSERT_EQ(p.recnos.size(), 20u);
  for (int i = 0; i < NREC; ++i) {
    // The primary keys ascend with i, so the i-th entry must be record i, although the slots are
    // scattered: 1, 8, 15, 2 and so on.
    EXPECT_EQ(p.recnos[size_t(i)], Fixture::slot(i));
    EXPECT_EQ(p.keys[size_t(i)], Fixture::pkey(i));
    // The length is settled first, as the comparison below runs over the whole record.
    ASSERT_EQ(p.records[size_t(i)].size(), size_t(REC));
    EXPECT_TRUE(std::equal(p.records[size_t(i)].begin(), p.records[size_t(i)].end(),
                           f.dat.begin() + long(Fixture::slot_off(Fixture::slot(i)))));
  }
  Seen s;
  EXPECT_EQ(isam::verify_walk_index(dirtext_.c_str(), "TESTFIL", 1, collect_entry, nullptr, &s), 0);
  ASSERT_EQ(s.recnos.size(), 20u);
  // Keys may repeat here, four records to each, and equal keys must come in ascending order of
  // record number.
  for (size_t i = 1; i < s.keys.size(); ++i)
    EXPECT_TRUE(s.keys[i - 1] < s.keys[i] || (s.keys[i - 1] == s.keys[i] && s.recnos[i - 1] < s.recnos[i]));
  Seen none;
  // An index the file does not have gives a result above zero and no entries.
  EXPECT_GT(isam::verify_walk_index(dirtext_.c_str(), "TESTFIL", 2, collect_entry, nullptr, &none), 0);
  EXPECT_TRUE(none.recnos.empty());
}

TEST_F(VerifyTest, WalkSkipsWhatCannotBeValidAndGoesOn) {
  Fixture f;
  put16(f.ixp, Fixture::pentry_off(3, 0), 3);  // the root names itself: records 10..19 unreachable
  f.write(dir_);
  Seen p;
  EXPECT_GT(isam::verify_walk_index(dirtext_.c_str(), "TESTFIL", 0, collect_entry, nullptr, &p), 0);
  // The walk still enters node 1 through the root's link and delivers the root's own entry. A
  // result above zero tells the caller that the list is not complete.
  EXPECT_EQ(p.recnos.size(), 10u);  // records 0..8 and the separator 9
}

}  // namespace
