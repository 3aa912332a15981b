// Scaffolding of the fault tests: a private mount namespace in which a test
// may mount a read-only view of a directory or a small tmpfs without anything
// leaking if the test dies, and whole-directory snapshots. Programs run
// through the harness's runner (exit code and signal told apart, output
// captured, a kill on a condition of the output).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace ft {

using harness::copy_tree;
using harness::make_temp_dir;
using harness::ProcessOptions;
using harness::ProcessResult;
using harness::read_file;
using harness::remove_tree;
using harness::run_process;
using harness::write_file;

// What a test mounts inside the private namespace before its body runs.
struct Mount {
  enum Kind { read_only_view, tmpfs } kind;
  std::string dir;     // an existing directory, mounted over itself
  size_t bytes = 0;    // size of a tmpfs
};

struct Isolated {
  bool ran = false;
  std::string why_not;  // when not ran: why (not root, namespace or mount refused)
  ProcessResult result; // what the body returned
};

// Runs a child (harness::run_in_child) that enters a private mount
// namespace, makes the mounts and returns the body's ProcessResult to the
// parent. Every mount vanishes with the child. The body runs in the child:
// it must not use test assertions nor write to standard output; it runs
// programs and copies out what the parent must see.
Isolated run_isolated(const std::vector<Mount>& mounts, const std::function<ProcessResult()>& body);

// File name -> contents of every entry of `dir` (directories show as
// "<dir>" followed by their own listing, one level deep).
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& dir);
// What differs between two snapshots, for failure messages ("" when equal).
std::string snapshot_diff(const Snapshot& want, const Snapshot& got);

}  // namespace ft
