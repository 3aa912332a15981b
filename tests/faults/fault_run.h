// Scaffolding of the fault tests: programs run as real processes (exit code
// and signal told apart, output captured, a kill on a condition of the
// output), a private mount namespace in which a test may mount a read-only
// view of a directory or a small tmpfs without anything leaking if the test
// dies, and whole-directory snapshots.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ft {

struct ProcResult {
  bool started = false;
  bool timed_out = false;  // killed by us after the timeout
  bool killed = false;     // killed by us because kill_when held
  int exit_code = -1;      // -1 when the program did not end by exit
  int signal = 0;          // the signal that ended it, 0 when it exited
  std::string out;         // standard output
  std::string err;         // standard error
};

struct ProcOptions {
  std::string cwd;                // empty: the test's own
  std::vector<std::string> env;   // extra NAME=VALUE entries
  std::string input;              // fed to standard input, then end of input
  int timeout_s = 120;
  // Looked at after each piece of output arrives; when it holds, the program
  // is sent SIGKILL.
  std::function<bool(const std::string& out)> kill_when;
};

// Runs `program` with `args`. The child gets exactly the test's environment
// plus `env`.
ProcResult run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProcOptions& options = {});

// What a test mounts inside the private namespace before its body runs.
struct Mount {
  enum Kind { read_only_view, tmpfs } kind;
  std::string dir;     // an existing directory, mounted over itself
  size_t bytes = 0;    // size of a tmpfs
};

struct Isolated {
  bool ran = false;
  std::string why_not;  // when not ran: why (not root, namespace or mount refused)
  ProcResult result;    // what the body returned
};

// Forks a child that enters a private mount namespace, makes the mounts and
// returns the body's ProcResult to the parent. Every mount vanishes with the
// child. The body runs in the child: it must not use test assertions; it
// runs programs and copies out what the parent must see.
Isolated run_isolated(const std::vector<Mount>& mounts, const std::function<ProcResult()>& body);

// File name -> contents of every entry of `dir` (directories show as
// "<dir>" followed by their own listing, one level deep).
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& dir);
// What differs between two snapshots, for failure messages ("" when equal).
std::string snapshot_diff(const Snapshot& want, const Snapshot& got);

std::string make_temp_dir(const std::string& stem);
void remove_tree(const std::string& path);
void copy_tree(const std::string& from, const std::string& to);  // `to` made or emptied first
std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace ft
