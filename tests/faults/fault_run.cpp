#include "tests/faults/fault_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ft {

namespace {

void write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void put_int(std::string& s, long v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
void put_text(std::string& s, const std::string& t) {
  put_int(s, static_cast<long>(t.size()));
  s += t;
}
bool get_int(const std::string& s, size_t& at, long& v) {
  if (at + sizeof v > s.size()) return false;
  std::memcpy(&v, s.data() + at, sizeof v);
  at += sizeof v;
  return true;
}
bool get_text(const std::string& s, size_t& at, std::string& t) {
  long n = 0;
  if (!get_int(s, at, n) || n < 0 || at + static_cast<size_t>(n) > s.size()) return false;
  t = s.substr(at, static_cast<size_t>(n));
  at += static_cast<size_t>(n);
  return true;
}

}  // namespace

ProcResult run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProcOptions& options) {
  ProcResult r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    for (const std::string& e : options.env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  r.started = true;
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A program that ends before reading all its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  size_t in_off = 0;
  int in_fd = in_pipe[1];
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  const time_t deadline = time(nullptr) + options.timeout_s;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    struct pollfd p[3];
    int n = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    if (out_open) { p[n] = {out_pipe[0], POLLIN, 0}; out_at = n++; }
    if (err_open) { p[n] = {err_pipe[0], POLLIN, 0}; err_at = n++; }
    if (in_fd >= 0) { p[n] = {in_fd, POLLOUT, 0}; in_at = n++; }
    int got = poll(p, static_cast<nfds_t>(n), 200);
    if (got > 0) {
      char buf[8192];
      if (out_at >= 0 && (p[out_at].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t k = read(out_pipe[0], buf, sizeof buf);
        if (k <= 0) out_open = false;
        else {
          r.out.append(buf, static_cast<size_t>(k));
          if (!r.killed && options.kill_when && options.kill_when(r.out)) {
            kill(pid, SIGKILL);
            r.killed = true;
          }
        }
      }
      if (err_at >= 0 && (p[err_at].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t k = read(err_pipe[0], buf, sizeof buf);
        if (k <= 0) err_open = false;
        else r.err.append(buf, static_cast<size_t>(k));
      }
      if (in_at >= 0 && (p[in_at].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t w = write(in_fd, options.input.data() + in_off, options.input.size() - in_off);
        if (w > 0) in_off += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = options.input.size();
        if (in_off >= options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
      }
    }
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

Isolated run_isolated(const std::vector<Mount>& mounts, const std::function<ProcResult()>& body) {
  Isolated iso;
  if (geteuid() != 0) {
    iso.why_not = "needs root: mounts in a private mount namespace";
    return iso;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    iso.why_not = "no pipe";
    return iso;
  }
  pid_t pid = fork();
  if (pid < 0) {
    iso.why_not = "no fork";
    return iso;
  }
  if (pid == 0) {
    close(p[0]);
    auto refuse = [&](const std::string& what) {
      std::string msg = "S" + what + ": " + std::strerror(errno);
      write_all(p[1], msg.data(), msg.size());
      _exit(0);
    };
    if (unshare(CLONE_NEWNS) != 0) refuse("unshare(CLONE_NEWNS) refused");
    // Nothing mounted here may show outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("making mounts private refused");
    for (const Mount& m : mounts) {
      if (m.kind == Mount::read_only_view) {
        if (mount(m.dir.c_str(), m.dir.c_str(), nullptr, MS_BIND, nullptr) != 0) refuse("bind mount refused");
        if (mount(nullptr, m.dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
          refuse("read-only remount refused");
      } else {
        std::string opt = "size=" + std::to_string(m.bytes) + ",mode=0755";
        if (mount("kvtest", m.dir.c_str(), "tmpfs", 0, opt.c_str()) != 0) refuse("tmpfs mount refused");
      }
    }
    ProcResult r = body();
    std::string msg = "R";
    put_int(msg, r.started);
    put_int(msg, r.timed_out);
    put_int(msg, r.killed);
    put_int(msg, r.exit_code);
    put_int(msg, r.signal);
    put_text(msg, r.out);
    put_text(msg, r.err);
    write_all(p[1], msg.data(), msg.size());
    _exit(0);
  }
  close(p[1]);
  std::string msg;
  char buf[8192];
  for (;;) {
    ssize_t k = read(p[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    msg.append(buf, static_cast<size_t>(k));
  }
  close(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (msg.empty()) {
    iso.why_not = "the isolated child ended without a word";
    return iso;
  }
  if (msg[0] == 'S') {
    iso.why_not = msg.substr(1);
    return iso;
  }
  size_t at = 1;
  long started = 0, timed_out = 0, killed = 0, code = 0, sig = 0;
  if (!get_int(msg, at, started) || !get_int(msg, at, timed_out) || !get_int(msg, at, killed) ||
      !get_int(msg, at, code) || !get_int(msg, at, sig) || !get_text(msg, at, iso.result.out) ||
      !get_text(msg, at, iso.result.err)) {
    iso.why_not = "the isolated child's answer was cut short";
    return iso;
  }
  iso.result.started = started != 0;
  iso.result.timed_out = timed_out != 0;
  iso.result.killed = killed != 0;
  iso.result.exit_code = static_cast<int>(code);
  iso.result.signal = static_cast<int>(sig);
  iso.ran = true;
  return iso;
}

Snapshot snapshot(const std::string& dir) {
  Snapshot s;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory()) {
      std::string listing = "<dir>";
      for (const auto& inner : fs::directory_iterator(e.path(), ec)) listing += " " + inner.path().filename().string();
      s[name] = listing;
    } else if (e.is_regular_file()) {
      s[name] = read_bytes(e.path().string());
    } else {
      s[name] = "<special>";
    }
  }
  return s;
}

std::string snapshot_diff(const Snapshot& want, const Snapshot& got) {
  std::ostringstream d;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) d << "missing " << name << "; ";
    else if (it->second != bytes) d << "changed " << name << " (" << bytes.size() << " -> " << it->second.size() << " bytes); ";
  }
  for (const auto& [name, bytes] : got)
    if (!want.count(name)) d << "extra " << name << " (" << bytes.size() << " bytes); ";
  return d.str();
}

std::string make_temp_dir(const std::string& stem) {
  std::string tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return {};
  return std::string(buf.data());
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void copy_tree(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const auto& e : fs::directory_iterator(to, ec)) fs::remove_all(e.path(), ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
}

std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ft
