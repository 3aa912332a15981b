// Runs build/bin/kvins as a real process in a directory, with bytes on its
// standard input and its standard output captured.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

#ifndef KVINS_PATH
#error "KVINS_PATH must name the kvins program"
#endif

// Runs kvins with `args` in `dir`, feeding `input` and then end of input;
// `env` is set in the child. Its standard error stays the test's. The child
// is killed after `timeout`, which counts as exit_code -1.
inline harness::ProcessResult run_kvins(const std::string& dir, const std::vector<std::string>& args,
                                        const std::string& input = "",
                                        const std::vector<std::pair<std::string, std::string>>& env = {},
                                        harness::milliseconds timeout = harness::milliseconds(20000)) {
  harness::ProcessOptions o;
  o.args = args;
  o.env = env;
  o.cwd = dir;
  o.input = input;
  o.timeout = timeout;
  o.capture_errors = false;
  harness::ProcessResult r = harness::run_process(KVINS_PATH, o);
  if (r.timed_out) r.exit_code = -1;
  return r;
}
