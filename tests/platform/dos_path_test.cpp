// The path rules alone, on a made-up host: drive A is a directory given with
// trailing separators, B the root itself, C a relative directory; there is no
// drive D. The one name spelt otherwise on it is KVUIFIL.DAT.
#include "platform/dos/dos_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char* fake_root(char letter, char*, size_t) {
  switch (letter) {
    case 'A': return "/mnt/a//";
    case 'B': return "/";
    case 'C': return "work\\c";
    default: return nullptr;
  }
}

bool same_but_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

int g_case_asks = 0;

void fake_case(char* path, size_t dir_len, size_t len) {
  ++g_case_asks;
  if (len - dir_len == 11 && same_but_case(path + dir_len, "KVUIFIL.DAT", 11))
    std::memcpy(path + dir_len, "KVUIFIL.DAT", 11);
}

constexpr DosPathHost FAKE{fake_root, fake_case};

std::string mapped(const char* dos, size_t cap = 256) {
  char out[256];
  if (!dos_map_path(dos, FAKE, out, cap)) return "<none>";
  return out;
}

TEST(DosPath, MapsDrivesSeparatorsAndSpellings) {
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"A:\\DATA\\F.DAT", "/mnt/a/DATA/F.DAT"},
      {"A:F.DAT", "/mnt/a/F.DAT"},  // a drive's current directory is its root
      {"a:/x//y\\\\", "/mnt/a/x/y/"},
      {"B:\\F", "/F"},  // no doubled separator under a drive mapped to "/"
      {"B:", "/"},
      {"C:\\F", "work\\c/F"},
      {"D:\\F", "<none>"},
      {"1:\\F", "1:/F"},  // no drive letter: a host path
      {"rel\\f", "rel/f"},
      {"\\\\abs", "/abs"},
      {"", "."},
      {"A:\\..\\.\\F", "/mnt/a/.././F"},
      {"A:\\kestrova\\kvuifil.dat", "/mnt/a/kestrova/KVUIFIL.DAT"},
      {"A:\\kvuifil.dat\\x", "/mnt/a/KVUIFIL.DAT/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(mapped(c.dos), c.host) << c.dos;
}

TEST(DosPath, AsksForSpellingsOfNamesOnlyAndRefusesWhatDoesNotFit) {
  g_case_asks = 0;
  EXPECT_EQ(mapped("A:\\.\\..\\X\\"), "/mnt/a/./../X/");
  EXPECT_EQ(g_case_asks, 1) << "\".\" and \"..\" are never respelt";

  EXPECT_EQ(mapped("A:F", 9), "/mnt/a/F");  // eight bytes and the terminator
  EXPECT_EQ(mapped("A:F", 8), "<none>");
  EXPECT_EQ(mapped("A:", 7), "<none>");
  EXPECT_EQ(mapped("", 1), "<none>");
  char out[4];
  EXPECT_FALSE(dos_map_path(nullptr, FAKE, out, sizeof out));
  EXPECT_FALSE(dos_map_path("F", FAKE, out, 0));
}

}  // namespace
