// Runs build/bin/kvins as a real process in a directory, with bytes on its
// standard input and its standard output captured.
#pragma once

#include <string>
#include <vector>

struct RunResult {
  int exit_code = -1;   // -1 when the program did not end normally
  std::string out;      // everything written to standard output
};

// Runs kvins with `args` in `dir`, feeding `input` and then end of input.
// `env` holds extra NAME=VALUE entries. The child is killed after
// `timeout_s` seconds, which counts as exit_code -1.
RunResult run_kvins(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& input = "", const std::vector<std::string>& env = {},
                    int timeout_s = 20);

// A fresh empty directory below the system's temporary directory; removed
// with remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
