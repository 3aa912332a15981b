// What the engine and the conversion rely on from the file layer, held by
// both layers: the host's (dos_file.cpp) and the memory one the fuzz targets
// link in its place (mem_file.cpp). Built twice, once against each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos_dir.h"
#include "platform/dos/dos_file.h"
#include "platform/testing/dos_fault.h"
#ifdef KV_MEMORY_FILES
#include "platform/testing/mem_file.h"
#endif

namespace {

class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KV_MEMORY_FILES
    mem_files_clear();
    dir = "M:\\DATA\\";
#else
    host = std::filesystem::temp_directory_path() / ("filelayer-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(host);
    dir = host.string() + "/";
#endif
  }
  void TearDown() override {
#ifndef KV_MEMORY_FILES
    std::filesystem::remove_all(host);
#endif
  }
  std::string at(const char* name) const { return dir + name; }
  // The whole file through a fresh handle; "<none>" when it cannot be opened.
  std::string content(const char* name) const {
    int16_t h = dos_open(at(name).c_str(), DosAccess::read);
    if (h < 0) return "<none>";
    char buf[256];
    int32_t n = dos_read_at(h, buf, sizeof buf, 0);
    dos_close(h);
    return std::string(buf, size_t(n < 0 ? 0 : n));
  }
  void make(const char* name, const char* text) {
    int16_t h = dos_create(at(name).c_str());
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write(h, text, uint16_t(std::strlen(text))), int32_t(std::strlen(text)));
    ASSERT_EQ(dos_close(h), 0);
  }

  std::filesystem::path host;
  std::string dir;
};

TEST_F(FileLayerTest, ReadsWritesAndSeeksByHandle) {
  EXPECT_EQ(dos_open(at("NONE.DAT").c_str(), DosAccess::read), -1);
  int16_t h = dos_create(at("F.DAT").c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "hello", 5), 5);
  EXPECT_EQ(dos_write_at(h, "XY", 2, 10), 2);  // beyond the end: the gap reads as zeros
  EXPECT_EQ(dos_file_size(h), 12);
  char buf[16] = {};
  EXPECT_EQ(dos_seek(h, 1, DosSeek::from_start), 1);
  EXPECT_EQ(dos_read(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(dos_read(h, buf, 16), 7);
  EXPECT_EQ(std::string(buf, 7), std::string("\0\0\0\0\0XY", 7));
  EXPECT_EQ(dos_read(h, buf, 16), 0);
  EXPECT_EQ(dos_read_at(h, buf, 16, 100), 0);
  EXPECT_EQ(dos_seek(h, -2, DosSeek::from_end), 10);
  EXPECT_EQ(dos_seek(h, -20, DosSeek::from_current), -1);
  EXPECT_EQ(dos_seek(h, 0, DosSeek::from_current), 10);
  EXPECT_EQ(dos_write_at(h, "abc", 3, 11), 3);  // over the last byte and on past the end
  EXPECT_EQ(dos_file_size(h), 14);
  EXPECT_EQ(dos_read_at(h, buf, 16, 9), 5);
  EXPECT_EQ(std::string(buf, 5), std::string("\0Xabc", 5));
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(dos_close(h), -1);
  EXPECT_EQ(dos_read(h, buf, 1), -1);

  h = dos_open(at("F.DAT").c_str(), DosAccess::read);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "z", 1), -1);  // opened for reading only
  EXPECT_EQ(dos_close(h), 0);
  h = dos_create(at("F.DAT").c_str());  // empties it
  EXPECT_EQ(dos_file_size(h), 0);
  dos_close(h);
}

// A transfer in spans moves the bytes one buffer of them all would: written
// over the end of a file and read back across span ends, cut short at the
// end of the file, as many spans as it may take, and refused beyond that.
TEST_F(FileLayerTest, VectoredTransfersMoveTheBytesOfOneBuffer) {
  std::string text;
  for (int i = 0; i < 244; ++i) text += char('A' + i % 26);
  std::string pieces = text;  // the spans point into a copy
  const uint16_t lens[] = {3, 0, 200, 1, 40};
  DosSpan spans[5];
  size_t from = 0;
  for (int i = 0; i < 5; ++i) spans[i] = DosSpan{pieces.data() + from, lens[i]}, from += lens[i];
  make("ONE.DAT", "0123456789");
  make("VEC.DAT", "0123456789");
  int16_t one = dos_open(at("ONE.DAT").c_str(), DosAccess::read_write);
  int16_t vec = dos_open(at("VEC.DAT").c_str(), DosAccess::read_write);
  ASSERT_GE(one, 0);
  ASSERT_GE(vec, 0);
  EXPECT_EQ(dos_write_at(one, text.data(), 244, 7), 244);
  EXPECT_EQ(dos_write_vec_at(vec, spans, 5, 7), 244);
  EXPECT_EQ(pieces, text) << "a write leaves its spans as they were";

  std::string first(10, 'x'), rest(250, 'x');
  const DosSpan into[] = {{first.data(), 10}, {rest.data(), 0}, {rest.data(), 250}};
  EXPECT_EQ(dos_read_vec_at(vec, into, 3, 0), 251) << "the end of the file cuts the last span short";
  EXPECT_EQ(first, "0123456" + text.substr(0, 3));
  EXPECT_EQ(rest, text.substr(3) + std::string(9, 'x'));
  EXPECT_EQ(dos_read_vec_at(vec, into, 3, 251), 0);

  std::string bytes(DOS_SPANS_MOST, '\0');
  DosSpan each[DOS_SPANS_MOST + 1];
  for (int i = 0; i < DOS_SPANS_MOST; ++i) each[i] = DosSpan{&bytes[size_t(DOS_SPANS_MOST - 1 - i)], 1};
  const int32_t held = std::min(DOS_SPANS_MOST, 251);
  EXPECT_EQ(dos_read_vec_at(vec, each, DOS_SPANS_MOST, 0), held);
  std::string got(bytes.rbegin(), bytes.rend());
  EXPECT_EQ(got.substr(0, size_t(held)), ("0123456" + text).substr(0, size_t(held)));
  each[DOS_SPANS_MOST] = each[0];
  EXPECT_EQ(dos_read_vec_at(vec, each, DOS_SPANS_MOST + 1, 0), -1);
  EXPECT_EQ(dos_write_vec_at(vec, each, 0, 0), -1);
  std::vector<char> big(40000);
  const DosSpan too_long[] = {{big.data(), 40000}, {big.data(), 40000}};
  EXPECT_EQ(dos_write_vec_at(vec, too_long, 2, 0), -1);
  EXPECT_EQ(dos_read_vec_at(vec, too_long, 2, 0), -1);
  dos_close(one);
  dos_close(vec);
  EXPECT_EQ(content("VEC.DAT"), content("ONE.DAT"));
  EXPECT_EQ(content("VEC.DAT"), "0123456" + text);
}

// Whatever stops a write in spans leaves the file as it leaves it for one
// write of the same bytes, and reports the same: half the bytes, nothing, a
// handle that may not write, and in memory a file that would pass its limit.
TEST_F(FileLayerTest, AVectoredWriteThatFailsLeavesTheFileAsOneWriteWould) {
  dos_fault_reset();
  std::string text(300, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 23);
  const DosSpan spans[] = {{text.data(), 100}, {text.data() + 100, 7}, {text.data() + 107, 193}};
  struct Case {
    DosFault fault;
    DosAccess access;
    uint32_t offset;
  };
  const Case cases[] = {
      {DosFault::short_transfer, DosAccess::read_write, 5},
      {DosFault::io_error, DosAccess::read_write, 5},
      {DosFault::disk_full, DosAccess::read_write, 5},
      {DosFault::none, DosAccess::read, 5},
#ifdef KV_MEMORY_FILES
      {DosFault::none, DosAccess::read_write, uint32_t(MEM_FILE_MAX) - 200},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fault));
    make("ONE.DAT", "the former bytes of the file");
    make("VEC.DAT", "the former bytes of the file");
    int16_t one = dos_open(at("ONE.DAT").c_str(), c.access);
    int16_t vec = dos_open(at("VEC.DAT").c_str(), c.access);
    ASSERT_GE(one, 0);
    ASSERT_GE(vec, 0);
    dos_fault_arm(DosFaultOp::write, dos_fault_count(DosFaultOp::write) + 1, c.fault);
    const int32_t by_one = dos_write_at(one, text.data(), 300, c.offset);
    dos_fault_arm(DosFaultOp::write, dos_fault_count(DosFaultOp::write) + 1, c.fault);
    const int32_t by_spans = dos_write_vec_at(vec, spans, 3, c.offset);
    EXPECT_EQ(by_spans, by_one);
    EXPECT_LT(by_spans, 300);
    EXPECT_EQ(dos_file_size(vec), dos_file_size(one));
    dos_close(one);
    dos_close(vec);
    EXPECT_EQ(content("VEC.DAT"), content("ONE.DAT"));
  }
  // A read cut short fills the spans in order as far as it got.
  make("ONE.DAT", text.substr(0, 200).c_str());
  int16_t h = dos_open(at("ONE.DAT").c_str(), DosAccess::read);
  ASSERT_GE(h, 0);
  std::string a(30, 'x'), b(170, 'x');
  const DosSpan into[] = {{a.data(), 30}, {b.data(), 170}};
  dos_fault_arm(DosFaultOp::read, dos_fault_count(DosFaultOp::read) + 1, DosFault::short_transfer);
  EXPECT_EQ(dos_read_vec_at(h, into, 2, 0), 100);
  EXPECT_EQ(a + b, text.substr(0, 100) + std::string(100, 'x'));
  dos_fault_arm(DosFaultOp::read, dos_fault_count(DosFaultOp::read) + 1, DosFault::io_error);
  EXPECT_EQ(dos_read_vec_at(h, into, 2, 0), -1);
  dos_close(h);
  dos_fault_reset();
}

TEST_F(FileLayerTest, NamesMatchInAnyLetterCaseAndEitherSeparator) {
  make("Mixed.Dat", "abc");
  std::string other = dir;
  for (char& c : other)
    if (c == '\\') c = '/';
  EXPECT_EQ(content("MIXED.DAT"), "abc");
  int16_t h = dos_open((other + "/mixed.dat").c_str(), DosAccess::read);
  EXPECT_GE(h, 0);
  dos_close(h);
  make("MIXED.DAT", "new");  // replaces the file of the other case, adds no twin
  EXPECT_EQ(content("Mixed.Dat"), "new");
  EXPECT_TRUE(dos_remove(at("mixed.DAT").c_str()));
  EXPECT_EQ(content("Mixed.Dat"), "<none>");
  EXPECT_FALSE(dos_remove(at("mixed.DAT").c_str()));
}

TEST_F(FileLayerTest, RenameReplacesTheTargetAndOpenHandlesKeepTheirFile) {
  make("WORK.DAT", "new contents");
  make("FINAL.DAT", "old");
  int16_t old_handle = dos_open(at("FINAL.DAT").c_str(), DosAccess::read);
  ASSERT_GE(old_handle, 0);
  EXPECT_TRUE(dos_rename(at("WORK.DAT").c_str(), at("FINAL.DAT").c_str()));
  EXPECT_EQ(content("FINAL.DAT"), "new contents");
  EXPECT_EQ(content("final.dat"), "new contents");  // found by its new name in any case
  EXPECT_EQ(content("WORK.DAT"), "<none>");
  char buf[8];
  EXPECT_EQ(dos_read_at(old_handle, buf, sizeof buf, 0), 3);  // the replaced file, still there for its handle
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_EQ(dos_close(old_handle), 0);
  EXPECT_FALSE(dos_rename(at("WORK.DAT").c_str(), at("OTHER.DAT").c_str()));

  int16_t h = dos_open(at("FINAL.DAT").c_str(), DosAccess::read_write);
  EXPECT_TRUE(dos_remove(at("FINAL.DAT").c_str()));
  EXPECT_EQ(dos_write_at(h, "N", 1, 0), 1);  // removed while open: the handle still works
  EXPECT_EQ(dos_read_at(h, buf, 2, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "Ne");
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(content("FINAL.DAT"), "<none>");
}

TEST_F(FileLayerTest, AFileIsNotADirectory) {
  make("F.DAT", "x");
  EXPECT_EQ(dos_open(dir.c_str(), DosAccess::read), -1);
  EXPECT_GT(dos_free_space(0, dir.c_str()), 1024);
  // Directory texts with and without the separator, and the current one; a file's name is none.
  EXPECT_TRUE(dos_is_directory(dir.c_str()));
  EXPECT_TRUE(dos_is_directory(dir.substr(0, dir.size() - 1).c_str()));
  EXPECT_TRUE(dos_is_directory(""));
  EXPECT_FALSE(dos_is_directory(at("F.DAT").c_str()));
  EXPECT_FALSE(dos_is_directory(at("f.dat\\").c_str()));
  EXPECT_FALSE(dos_is_directory(nullptr));
}

#ifdef KV_MEMORY_FILES
// The test side of the memory layer: files put and got whole, and listed by directory.
TEST_F(FileLayerTest, MemoryFilesArePutGotAndListed) {
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_TRUE(mem_file_put("M:\\DATA\\A.DAT", bytes, 3));
  make("b.dat", "xy");
  make("..\\ELSEWHERE.DAT", "z");
  size_t n = 0;
  const uint8_t* got = mem_file_get("m:/data/a.dat", &n);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(got, got + n), std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_EQ(mem_file_get("M:\\DATA\\C.DAT", &n), nullptr);
  std::vector<std::string> names;
  auto add = [](void* ctx, const char* name) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); };
  EXPECT_EQ(mem_file_list("M:\\data\\", add, &names), 2u);
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "b.dat"}));
  mem_files_clear();
  EXPECT_EQ(mem_file_list("M:\\DATA\\", nullptr, nullptr), 0u);
}
#endif

}  // namespace
