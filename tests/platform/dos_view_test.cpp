// Mapped views of files open for reading: the bytes they give, where they
// are refused (the caller reads instead), and a file shortened under one.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/host/host_thread.h"
#include "platform/testing/dos_fault.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool VIEWS = false;  // the host side there maps nothing
#else
constexpr bool VIEWS = true;
#endif

constexpr uint32_t FILE_BYTES = 600 * 1024 + 77;  // not a whole number of pages

uint8_t byte_at(uint32_t i) { return uint8_t(i * 131u + (i >> 9)); }

class DosViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dosview-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "DATA.DAT").string();
    std::vector<uint8_t> bytes(FILE_BYTES);
    for (uint32_t i = 0; i < FILE_BYTES; ++i) bytes[i] = byte_at(i);
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), FILE_BYTES);
    dos_fault_reset();
  }
  void TearDown() override {
    dos_fault_reset();
    fs::remove_all(dir_);
  }
  // Whether [at, at + n) of the view holds the file's bytes there.
  static bool holds_file_bytes(DosView* v, uint32_t at, uint32_t n) {
    std::vector<uint8_t> got(n);
    if (!dos_view_copy(v, got.data(), at, n)) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (got[i] != byte_at(v->offset + at + i)) return false;
    return true;
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(DosViewTest, GivesTheFilesBytesClippedAtItsEnd) {
  struct Case {
    uint32_t offset, n;
    bool mapped;
    uint32_t held;
  };
  const Case cases[] = {
      {0, 4096, true, 4096},                            // from the start, a page
      {5000, 300000, true, 300000},                     // starting inside a page
      {FILE_BYTES - 100, 4096, true, 100},              // past the end: what the file holds
      {FILE_BYTES, 512, false, 0},                      // nothing there
      {FILE_BYTES + 9000, 512, false, 0},
  };
  const int16_t h = dos_open(path_.c_str(), DosAccess::read);
  ASSERT_GE(h, 0);
  uint64_t copied = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    DosView v;
    const bool mapped = dos_view_open(h, c.offset, c.n, &v);
    EXPECT_EQ(mapped, VIEWS && c.mapped);
    if (!mapped) {
      EXPECT_EQ(v.bytes, nullptr);
      EXPECT_FALSE(dos_view_copy(&v, nullptr, 0, 0)) << "no view gives nothing";
      continue;
    }
    EXPECT_EQ(v.n, c.held);
    EXPECT_EQ(v.offset, c.offset);
    const uint32_t mid = std::min<uint32_t>(136, v.n - v.n / 2);
    EXPECT_TRUE(holds_file_bytes(&v, 0, 1));
    EXPECT_TRUE(holds_file_bytes(&v, v.n / 2, mid));
    EXPECT_TRUE(holds_file_bytes(&v, 0, v.n));
    copied += 1 + mid + v.n;
    uint8_t b;
    EXPECT_FALSE(dos_view_copy(&v, &b, v.n, 1)) << "a byte past the view";
    EXPECT_FALSE(dos_view_copy(&v, &b, UINT32_MAX, 2));
    dos_view_close(&v);
    EXPECT_EQ(v.bytes, nullptr);
  }
  // Counted as copied, not read: the tests that count what a walk reads see both.
  EXPECT_EQ(dos_fault_bytes_read(), 0u);
  EXPECT_EQ(dos_fault_bytes_viewed(), copied);
  dos_close(h);
}

// Where a view would change what the reads do, the caller reads.
TEST_F(DosViewTest, IsRefusedForWritableHandlesAndUnderAFaultPlan) {
  DosView v;
  const int16_t rw = dos_open(path_.c_str(), DosAccess::read_write);
  ASSERT_GE(rw, 0);
  EXPECT_FALSE(dos_view_open(rw, 0, 4096, &v)) << "open for writing";
  dos_close(rw);
  EXPECT_FALSE(dos_view_open(rw, 0, 4096, &v)) << "closed";
  const int16_t h = dos_open(path_.c_str(), DosAccess::read);
  ASSERT_GE(h, 0);
  dos_fault_arm(DosFaultOp::read, 1000000, DosFault::io_error);
  EXPECT_FALSE(dos_view_open(h, 0, 4096, &v)) << "the fault plan's Nth read must stay a read";
  EXPECT_EQ(dos_fault_count(DosFaultOp::read), 0u);
  dos_fault_reset();
  EXPECT_EQ(dos_view_open(h, 0, 4096, &v), VIEWS);
  dos_view_close(&v);
  dos_close(h);
}

#ifndef _WIN32
struct ShortenedCopy {
  DosView* view;
  uint32_t at;
  bool copied;
};

void copy_on_thread(void* arg) {
  auto& s = *static_cast<ShortenedCopy*>(arg);
  uint8_t buf[136];
  s.copied = dos_view_copy(s.view, buf, s.at, sizeof buf);
}

alignas(4096) unsigned char g_stack[256 * 1024];

// Another process cuts the file short while a view of it stands: the bytes
// past the new end are gone, and copying them fails as a short read would,
// on the main thread and on one started with every signal held, without
// ending the program. The bytes before the cut still come.
TEST_F(DosViewTest, AFileShortenedUnderAViewFailsTheCopyAndNothingElse) {
  const int16_t h = dos_open(path_.c_str(), DosAccess::read);
  ASSERT_GE(h, 0);
  DosView v;
  ASSERT_TRUE(dos_view_open(h, 4096, 256 * 1024, &v));
  fs::resize_file(path_, 64 * 1024);
  uint8_t buf[136];
  EXPECT_FALSE(dos_view_copy(&v, buf, 100 * 1024, sizeof buf));
  EXPECT_TRUE(holds_file_bytes(&v, 1000, 136));
  EXPECT_FALSE(dos_view_copy(&v, buf, 200 * 1024, sizeof buf)) << "again: the guard is set up once";
  ShortenedCopy s{&v, 150 * 1024, true};
  const int t = host_thread_start(copy_on_thread, &s, g_stack, sizeof g_stack);
  ASSERT_GE(t, 0);
  host_thread_join(t);
  EXPECT_FALSE(s.copied);
  dos_view_close(&v);
  dos_close(h);
}

#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN 1
#endif
#endif

// The end a fault outside a guarded copy must still bring: the signal's
// default, or, where the address sanitizer's handler was there first, its
// report and exit.
bool ended_by_the_fault(int status) {
#ifdef KV_ASAN
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
#else
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
#endif
}

// A fault outside a guarded copy is not taken for one: it still goes to the
// handler that was there before (by default, the end of the program).
TEST_F(DosViewTest, AFaultOutsideAGuardedCopyStillEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int16_t h = dos_open(path_.c_str(), DosAccess::read);
        DosView v;
        if (h < 0 || !dos_view_open(h, 0, 256 * 1024, &v)) std::_Exit(3);
        uint8_t b;
        if (!dos_view_copy(&v, &b, 0, 1)) std::_Exit(4);  // the guard is in place
        fs::resize_file(path_, 4096);
        volatile uint8_t sink = v.bytes[200 * 1024];
        (void)sink;
        std::_Exit(5);
      },
      ended_by_the_fault, "");
}
#endif

}  // namespace
