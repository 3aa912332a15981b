/*
 * Starts the program as a child with a pipe on each side, writes its whole input, then gathers its
 * output until end of file or the deadline, and finally reaps it. Output is read only after the
 * input is written, so the input must fit the pipe. The remaining helpers prepare and inspect the
 * directory it runs in.
 */
#include "tests/install/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef KVINS_PATH
#error "KVINS_PATH must name the kvins program"
#endif

RunResult run_kvins(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& input, const std::vector<std::string>& env, int timeout_s) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(in_pipe[0]);
    // If the child kept this writing end, it would never see end of input on its own standard
    // input.
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, hence the copy.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KVINS_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KVINS_PATH, argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  // Unless the parent lets go of this end, read never reports end of file.
  close(out_pipe[1]);
  // The inputs are small enough for the pipe's buffer; a program that ends
  // before reading them all must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  size_t off = 0;
  while (off < input.size()) {
    ssize_t w = write(in_pipe[1], input.data() + off, input.size() - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  close(in_pipe[1]);

  RunResult r;
  time_t deadline = time(nullptr) + timeout_s;
  bool killed = false;
  for (;;) {
    struct pollfd p{out_pipe[0], POLLIN, 0};
    int n = poll(&p, 1, 200);
    if (n > 0) {
      char buf[4096];
      ssize_t got = read(out_pipe[0], buf, sizeof buf);
      if (got <= 0) break;
      r.out.append(buf, static_cast<size_t>(got));
    }
    // Whole seconds are compared, so a limit of 20 ends the child after 20 to 21 seconds, plus at
    // most one poll.
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvins-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp replaces the X characters in place and needs a writable, terminated buffer.
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return {};
  return std::string(buf.data());
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A missing file gives an empty string, just as an empty one does.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
