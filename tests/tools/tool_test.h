// What the tests of isamtool's commands share: a scratch directory of the
// test's own, and a command's output caught from its FILE*.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace isamtool_test {

namespace fs = std::filesystem;

class IsamtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("isamtool-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dirtext_ = dir_.string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs one command with its output in a temporary file; returns the exit code.
  template <typename F>
  int run(F cmd, std::string* text) {
    FILE* out = tmpfile();
    int rc = cmd(out);
    fflush(out);
    rewind(out);
    text->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) text->append(buf, n);
    fclose(out);
    return rc;
  }
  static std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  static std::string hexof(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
  }

  fs::path dir_;
  std::string dirtext_;
};

}  // namespace isamtool_test
