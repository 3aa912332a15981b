// Whatever the files hold, the verifier and the walk end, stay inside their
// buffers (the sanitizer build watches) and report problems as single lines.
#include "isam/verify.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/verify/fixture.h"

namespace fs = std::filesystem;
using namespace verify_fixture;

namespace {

// Feeds the verifier and the index walk with files damaged at random in three ways: sound files
// with local damage, nodes of near-valid shape, and pure noise. Each test changes a fresh Fixture
// from a numbered seed and hands it to run_all, which writes it, verifies it and walks the
// indexes. What problems are found is left open; checked are that the calls return, that the
// returned count equals the lines delivered, and that no line is empty or broken in two. A Lines
// object carries that tally through the callback's context pointer.
struct Lines {
  int32_t count = 0;
  bool bad = false;
};

void take(void* ctx, const char* line) {
  auto* l = static_cast<Lines*>(ctx);
  ++l->count;
  std::string s(line);
  if (s.empty() || s.find('\n') != std::string::npos) l->bad = true;
}

// The walks are run only to see that they end and keep to their buffers, so the entries are
// dropped.
void take_entry(void*, const uint8_t*, int16_t, uint16_t, const uint8_t*, int16_t) {}

class GarbageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("verify-garbage-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dirtext_ = dir_.string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void run_all(const Fixture& f, unsigned seed) {
    f.write(dir_);
    Lines l;
    int32_t n = isam::verify_indexed_file(dirtext_.c_str(), "TESTFIL", take, &l);
    EXPECT_EQ(n, l.count) << "seed " << seed;
    EXPECT_FALSE(l.bad) << "seed " << seed;
    // The sound fixture has indexes 0 and 1; 2 also tries a number it lacks. The results are
    // ignored because damage may or may not make a walk fail.
    for (int16_t k = 0; k < 3; ++k) isam::verify_walk_index(dirtext_.c_str(), "TESTFIL", k, take_entry, nullptr, nullptr);
  }

  fs::path dir_;
  std::string dirtext_;
};

// A node page of plausible shape and random content: counts, links and subtree
// numbers near the real ranges, so that the walk goes deep into it.
void plausible_page(Bytes& ix, int n, int entry_len, int last, std::mt19937& rng) {
  size_t base = static_cast<size_t>(n) * PAGE;
  if (ix.size() < base + PAGE) ix.resize(base + PAGE);
  for (size_t i = 0; i < PAGE; ++i) ix[base + i] = static_cast<uint8_t>(rng());
  int fit = 508 / entry_len;
  // The range is -1 to fit + 1, so both a negative count and one entry too many occur: with
  // 34-byte entries fit is 14 and the count runs from -1 to 15.
  int count = static_cast<int>(rng() % static_cast<unsigned>(fit + 3)) - 1;
  put16(ix, base, static_cast<uint16_t>(count));
  // Zero comes up at least a third of the time, which makes leaves common; last + 1 is the one
  // value just outside the file.
  put16(ix, base + 2, static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng() % static_cast<unsigned>(last + 2)));
  // All places that fit are filled, not just the first `count`, so an entry read past the count is
  // still of plausible shape.
  for (int e = 0; e < fit; ++e) {
    size_t o = base + 4 + static_cast<size_t>(e * entry_len);
    put16(ix, o, static_cast<uint16_t>(rng() % 2 ? 0 : rng() % static_cast<unsigned>(last + 2)));
    put16(ix, o + 2, static_cast<uint16_t>(rng() % 30));
  }
}

TEST_F(GarbageTest, FlippedAndCutBytesNeverCrash) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    // The standard fixes the output of mt19937, so the seed in a failure message is enough to
    // repeat the case. An added or removed draw changes what all seeds produce.
    std::mt19937 rng(seed);
    Fixture f;
    Bytes* files[] = {&f.ixp, &f.ix1, &f.dat};
    int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
      // Rounds may hit the same file again, even one already cut to nothing, which is why the
      // cases below look at the size first.
      Bytes& b = *files[rng() % 3];
      switch (rng() % 5) {
        case 0:  // flipped bytes anywhere
        case 1:
          // The test for an empty file guards the remainder by b.size(); the mask is 1 to 255, so
          // a flip is never without effect.
          for (int i = 0, n = 1 + static_cast<int>(rng() % 40); i < n && !b.empty(); ++i)
            b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 2:  // a header word set to a small or extreme value
          if (b.size() >= 40) {
            // An even offset from 0 to 38, so the word stays within the first 40 bytes.
            size_t off = rng() % 20 * 2;
            uint16_t v = rng() % 2 ? static_cast<uint16_t>(rng() % 8) : static_cast<uint16_t>(rng());
            put16(b, off, v);
          }
          break;
        case 3:  // cut anywhere
          // The + 1 lets the file stay whole and keeps the divisor above zero when it is already
          // empty.
          b.resize(rng() % (b.size() + 1));
          break;
        case 4:  // a whole page of noise
          if (b.size() >= PAGE) {
            size_t p = rng() % (b.size() / PAGE);
            for (size_t i = 0; i < PAGE; ++i) b[p * PAGE + i] = static_cast<uint8_t>(rng());
          }
          break;
      }
    }
    run_all(f, seed);
  }
}

TEST_F(GarbageTest, PlausibleNodesOfNoiseNeverCrash) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    Fixture f;
    int last = 1 + static_cast<int>(rng() % 12);
    // Drops the nodes but keeps the header, whose key and entry lengths stay right so that the
    // noise below it is read as nodes.
    f.ixp.resize(PAGE);
    put16(f.ixp, H_LAST, static_cast<uint16_t>(last));
    put16(f.ixp, H_ROOT, static_cast<uint16_t>(1 + rng() % static_cast<unsigned>(last)));
    put16(f.ixp, H_FREE, static_cast<uint16_t>(rng() % static_cast<unsigned>(last + 1)));
    for (int n = 1; n <= last; ++n) plausible_page(f.ixp, n, PKEY + 4, last, rng);
    f.ix1.resize(PAGE);
    put16(f.ix1, H_LAST, static_cast<uint16_t>(last));
    put16(f.ix1, H_ROOT, static_cast<uint16_t>(1 + rng() % static_cast<unsigned>(last)));
    put16(f.ix1, H_FREE, static_cast<uint16_t>(rng() % static_cast<unsigned>(last + 1)));
    for (int n = 1; n <= last; ++n) plausible_page(f.ix1, n, SKEY + 4, last, rng);
    // The first 6 bytes are the data file's header; next_new stays 23, against which the random
    // record numbers 0 to 29 fall on both sides.
    for (size_t i = 6; i < f.dat.size(); ++i) f.dat[i] = static_cast<uint8_t>(rng());
    put16(f.dat, D_FREE_HEAD, static_cast<uint16_t>(rng() % 30));
    run_all(f, seed);
  }
}

TEST_F(GarbageTest, PureNoiseFilesNeverCrash) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    Fixture f;
    for (Bytes* b : {&f.ixp, &f.ix1, &f.dat}) {
      // Lengths from 0 to 4095 include empty files, cut headers and partial pages.
      b->resize(rng() % 4096);
      for (auto& c : *b) c = static_cast<uint8_t>(rng());
    }
    run_all(f, seed);
  }
}

}  // namespace
