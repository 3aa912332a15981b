// Test harness: runs a program (or a function of the test itself) as a child
// process on pipes, feeds its standard input, captures its standard output
// and error, and tells an exit apart from a signal. Every run has a timeout.
// The one place besides the terminal runner where tests start processes.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

using std::chrono::milliseconds;

// Default timeout for every wait: 30 s, or KV_TEST_TIMEOUT_MS when set.
milliseconds default_timeout();

// Milliseconds left until `end`, 0 once it has passed: for the harness's waits.
int remaining_ms(std::chrono::steady_clock::time_point end);

// What a child program is started with. The child has the test's own
// environment, less `unset_env`, then `env` set in order.
struct Launch {
  std::vector<std::string> args;                         // argv[1..]
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<std::string> unset_env;                    // removed in the child
  std::string cwd;                                       // empty: the test's own
};

struct ProcessOptions : Launch {
  std::string input;  // fed to standard input, then end of input
  milliseconds timeout = default_timeout();
  // False: the child writes its standard error to the test's own (where a
  // sanitizer's report then shows in the test log) and `err` stays empty.
  bool capture_errors = true;
  // Looked at after each piece of standard output arrives; when it holds, the
  // child is sent SIGKILL.
  std::function<bool(const std::string& out)> kill_when;
};

struct ProcessResult {
  bool started = false;    // false: no pipe or no fork
  bool timed_out = false;  // killed by the harness after the timeout
  bool killed = false;     // killed by the harness because kill_when held
  int exit_code = -1;      // -1 when the child did not end by exit
  int signal = 0;          // the signal that ended it, 0 when it exited
  std::string out;         // standard output
  std::string err;         // standard error (when captured)
  // Whether it ran and closed its output before the timeout.
  bool finished() const { return started && !timed_out; }
};

// Runs `program` in a session of its own (no controlling terminal, so
// nothing reaches the test's), and waits until it has closed its output or
// the timeout passes. A program that cannot be run exits 127; a `cwd` that
// cannot be entered, 126.
ProcessResult run_process(const std::string& program, const ProcessOptions& options = {});

// Runs `body` in a forked copy of the test process (its own statics), with
// the pipes of run_process; the child exits with what `body` returns, after
// flushing its standard output. `options.args` and `cwd` are not used; `env`
// and `unset_env` are applied before `body` runs.
ProcessResult run_in_child(const std::function<int()>& body, const ProcessOptions& options = {});

// For runners that fork by other means (a pseudo-terminal): in the child just
// forked, applies `launch` and replaces the child with `program`. Never
// returns (exit 126 or 127 as in run_process).
[[noreturn]] void exec_in_child(const std::string& program, const Launch& launch);

// The test process's own environment (inherited by every child it starts).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace harness
