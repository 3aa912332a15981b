// Drives isamtool's run command in-process: a script in, its output lines
// (without their line feeds) out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/isam/isam_test_util.h"
#include "tools/isamtool.h"

namespace isamtest {

// The streams are files in a scratch directory of the script's own, not
// tmpfile()'s: the Windows C library makes those in the drive's root under
// names that parallel test programs can share, and one of them then gets none.
inline std::vector<std::string> run_script(const std::string& script) {
  const std::string dir = make_temp_dir();
  FILE* in = std::fopen((dir + "script").c_str(), "w+b");
  FILE* out = std::fopen((dir + "output").c_str(), "w+b");
  std::vector<std::string> lines;
  if (in == nullptr || out == nullptr) {
    ADD_FAILURE() << "cannot make the script's streams in " << dir;
  } else {
    std::fputs(script.c_str(), in);
    std::rewind(in);
    EXPECT_EQ(isamtool_run(in, out), 0);
    std::rewind(out);
    char buf[8192];
    while (std::fgets(buf, sizeof buf, out)) {
      std::string l(buf);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      lines.push_back(l);
    }
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr) std::fclose(out);
  std::filesystem::remove_all(dir);
  return lines;
}

inline std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

}  // namespace isamtest
