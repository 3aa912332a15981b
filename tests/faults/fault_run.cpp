/*
 * Runs a test body in a child process with its own mounts and brings the result back, and compares
 * directories by content. The child packs the result into a tagged byte message on standard
 * output, which the parent unpacks field by field in the same order. A caller has to look at the
 * ran flag first, since the result counts only when the whole message was read.
 */
#include "tests/faults/fault_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ft {

namespace {

// Raw bytes of a long will do, as writer and reader are the same program on the same machine.
void put_int(std::string& s, long v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
// The length goes first so that captured output may hold any byte, zero bytes included.
void put_text(std::string& s, const std::string& t) {
  put_int(s, static_cast<long>(t.size()));
  s += t;
}
// Copies with memcpy because the numbers start after a one-byte tag and so are not aligned. The
// position moves only on success.
bool get_int(const std::string& s, size_t& at, long& v) {
  if (at + sizeof v > s.size()) return false;
  std::memcpy(&v, s.data() + at, sizeof v);
  at += sizeof v;
  return true;
}
// A negative length is refused before the cast, which would turn it into a huge size.
bool get_text(const std::string& s, size_t& at, std::string& t) {
  long n = 0;
  if (!get_int(s, at, n) || n < 0 || at + static_cast<size_t>(n) > s.size()) return false;
  t = s.substr(at, static_cast<size_t>(n));
  at += static_cast<size_t>(n);
  return true;
}

// In the isolated child: a private mount namespace with the mounts made.
// Returns "" when all is in place, else what was refused.
std::string enter_namespace(const std::vector<Mount>& mounts) {
  // Reads errno, so it has to be called straight after the call that failed.
  auto refused = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS) != 0) return refused("unshare(CLONE_NEWNS) refused");
  // Nothing mounted here may show outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refused("making mounts private refused");
  // Mounts are made in the order given, and the first refusal ends the loop.
  for (const Mount& m : mounts) {
    if (m.kind == Mount::read_only_view) {
      if (::mount(m.dir.c_str(), m.dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return refused("bind mount refused");
      // Read-only takes a second step, since the first bind call ignores that flag. MS_BIND here
      // limits the change to this mount point and leaves the file system beneath writable
      // elsewhere.
      if (::mount(nullptr, m.dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return refused("read-only remount refused");
    } else {
      // For 65536 bytes this gives "size=65536,mode=0755". A size of 0 means no limit to tmpfs.
      const std::string opt = "size=" + std::to_string(m.bytes) + ",mode=0755";
      if (::mount("kvtest", m.dir.c_str(), "tmpfs", 0, opt.c_str()) != 0) return refused("tmpfs mount refused");
    }
  }
  return "";
}

}  // namespace

Isolated run_isolated(const std::vector<Mount>& mounts, const std::function<ProcessResult()>& body) {
  Isolated iso;
  if (::geteuid() != 0) {
    iso.why_not = "needs root: mounts in a private mount namespace";
    return iso;
  }
  // The child's answer comes on its standard output: "S" and why the
  // namespace could not be had, or "R" and the body's result.
  ProcessOptions o;
  o.capture_errors = false;
  o.timeout = std::chrono::hours(1);  // the body's own runs have their timeouts
  // The body must print nothing to standard output itself, or its text would mix with the message.
  const ProcessResult child = harness::run_in_child([&] {
    const std::string refused = enter_namespace(mounts);
    std::string msg(1, refused.empty() ? 'R' : 'S');
    if (!refused.empty()) {
      msg += refused;
    } else {
      const ProcessResult r = body();
      put_int(msg, r.started);
      put_int(msg, r.timed_out);
      put_int(msg, r.killed);
      put_int(msg, r.exit_code);
      put_int(msg, r.signal);
      put_text(msg, r.out);
      put_text(msg, r.err);
    }
    std::fwrite(msg.data(), 1, msg.size(), stdout);
    return 0;
  }, o);
  const std::string& msg = child.out;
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
  // The reads must keep the order of the writes above; the first one that falls short stops the
  // chain.
  if (msg[0] != 'R' || !get_int(msg, at, started) || !get_int(msg, at, timed_out) || !get_int(msg, at, killed) ||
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
    // A directory holding a and b is recorded as "<dir> a b", so changed bytes inside it do not
    // show.
    if (e.is_directory()) {
      std::string listing = "<dir>";
      for (const auto& inner : fs::directory_iterator(e.path(), ec)) {
        listing += ' ';
        listing += inner.path().filename().string();
      }
      s[name] = listing;
    } else if (e.is_regular_file()) {
      s[name] = read_file(e.path().string());
    } else {
      // Pipes, sockets and the like are not opened, as reading one could block.
      s[name] = "<special>";
    }
  }
  return s;
}

// A file of 3 bytes that now has 5, plus a new b of 2, gives "changed a (3 -> 5 bytes); extra b (2
// bytes); " when the first is named a. Contents are compared, so a change that keeps the size is
// reported too.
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

}  // namespace ft
