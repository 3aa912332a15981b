/*
 * Runs a program or a function in a forked child, feeds it input through a pipe and collects its
 * output until the streams end or the time is up. Both public runners hand run_child a closure
 * that differs only in what happens after the fork: one replaces the process image, the other
 * calls a function and exits. Environment and directory changes are made in the child, so the
 * test's own process keeps its settings.
 */
#include "tests/harness/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// Removal comes first, so a name that is in both lists ends up set.
void apply_environment(const Launch& launch) {
  for (const auto& name : launch.unset_env) ::unsetenv(name.c_str());
  for (const auto& [k, v] : launch.env) ::setenv(k.c_str(), v.c_str(), 1);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  void close_all() {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  }
};

// The pipes, the child and the loop that feeds and drains it; `child` runs
// in the forked child and does not return.
ProcessResult run_child(const std::function<void()>& child, const ProcessOptions& o) {
  ProcessResult r;
  Pipes p;
  // Without capture_errors the third pair stays at -1 and the child writes to the test's own
  // standard error.
  if (::pipe2(p.in, O_CLOEXEC) != 0 || ::pipe2(p.out, O_CLOEXEC) != 0 ||
      (o.capture_errors && ::pipe2(p.err, O_CLOEXEC) != 0)) {
    p.close_all();
    return r;
  }
  std::fflush(nullptr);  // nothing buffered is written twice by a forked copy
  const pid_t pid = ::fork();
  if (pid < 0) {
    p.close_all();
    return r;
  }
  if (pid == 0) {
    ::dup2(p.in[0], 0);
    ::dup2(p.out[1], 1);
    if (o.capture_errors) ::dup2(p.err[1], 2);
    // A forked copy that does not exec keeps every descriptor: the write end
    // of its own input among them, which would keep end of input from coming.
    for (int* q : {p.in, p.out, p.err})
      for (int i = 0; i < 2; ++i)
        if (q[i] > 2) ::close(q[i]);
    ::setsid();  // no controlling terminal: nothing can reach the test's own
    ::signal(SIGPIPE, SIG_DFL);
    child();
    ::_exit(127);
  }
  r.started = true;
  // The parent gives up the child's ends: while it held a write end itself, reading would never
  // meet the end of the output.
  close_fd(p.in[0]);
  close_fd(p.out[1]);
  close_fd(p.err[1]);
  // A child that ends before reading all its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in_fd = p.in[1];
  ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  if (o.input.empty()) close_fd(in_fd);

  const auto end = Clock::now() + o.timeout;
  bool out_open = true, err_open = o.capture_errors;
  // The end of the streams, not the child's exit, ends this loop: a process left behind that still
  // holds a pipe keeps it going until the timeout.
  while (out_open || err_open) {
    const int left = remaining_ms(end);
    if (left == 0) {
      ::kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    // poll skips negative descriptors and reports no events for them, so closed streams keep their
    // places in the array.
    pollfd fds[3] = {{out_open ? p.out[0] : -1, POLLIN, 0},
                     {err_open ? p.err[0] : -1, POLLIN, 0},
                     {in_fd, POLLOUT, 0}};
    // A timeout or an interrupting signal just goes round again, with the remaining time worked
    // out afresh.
    if (::poll(fds, 3, left < 200 ? left : 200) <= 0) continue;
    char buf[8192];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      if (i == 1) {
        r.err.append(buf, static_cast<size_t>(n));
        continue;
      }
      r.out.append(buf, static_cast<size_t>(n));
      // The test sees all output so far, not just this piece, so text split between two reads is
      // still found. After the kill the loop goes on and collects what is left in the pipes.
      if (!r.killed && o.kill_when && o.kill_when(r.out)) {
        ::kill(pid, SIGKILL);
        r.killed = true;
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in_fd, o.input.data() + sent, o.input.size() - sent);
      // A pipe may take only part of the input; the next write goes on from `sent`.
      if (n > 0) sent += static_cast<size_t>(n);
      if (sent == o.input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) close_fd(in_fd);
    }
  }
  close_fd(in_fd);
  p.close_all();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that was killed has a signal and no exit status, so just one of the two fields is
  // filled in here.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace

milliseconds default_timeout() {
  // Text that is not a positive number, such as "abc" or "0", falls back to 30 seconds.
  if (const char* t = std::getenv("KV_TEST_TIMEOUT_MS")) {
    const long ms = std::strtol(t, nullptr, 10);
    if (ms > 0) return milliseconds(ms);
  }
  return milliseconds(30000);
}

int remaining_ms(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Meant for a forked child, since it never returns: 126 tells that the directory could not be
// entered, 127 that the program could not be run. The argument pointers borrow the strings of
// `program` and `launch`.
void exec_in_child(const std::string& program, const Launch& launch) {
  apply_environment(launch);
  if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

ProcessResult run_process(const std::string& program, const ProcessOptions& options) {
  return run_child([&] { exec_in_child(program, options); }, options);
}

ProcessResult run_in_child(const std::function<int()>& body, const ProcessOptions& options) {
  return run_child([&] {
    apply_environment(options);
    const int rc = body();
    // _exit does not flush stdio buffers, so output the body printed would be lost without this.
    std::fflush(nullptr);
    ::_exit(rc);
  }, options);
}

}  // namespace harness
