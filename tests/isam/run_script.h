// Drives isamtool's run command in-process: a script in, its output lines
// (without their line feeds) out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "isam_test_util.h"
#include "tools/isamtool.h"

namespace isamtest {

inline std::vector<std::string> run_script(const std::string& script) {
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  std::fputs(script.c_str(), in);
  std::rewind(in);
  EXPECT_EQ(isamtool_run(in, out), 0);
  std::rewind(out);
  std::vector<std::string> lines;
  char buf[8192];
  while (std::fgets(buf, sizeof buf, out)) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  std::fclose(in);
  std::fclose(out);
  return lines;
}

inline std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

}  // namespace isamtest
