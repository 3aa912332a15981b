// What the engine and the conversion rely on from the file layer, held by
// both layers: the host's (dos_file.cpp) and the memory one the fuzz targets
// link in its place (mem_file.cpp). Built twice, once against each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos_dir.h"
#include "platform/dos/dos_file.h"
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
