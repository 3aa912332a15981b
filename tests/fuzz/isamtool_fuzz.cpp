// isamtool info, check and dump over hostile files. The input is split into
// the bytes of F.IXP, F.IX1, F.IX2 and F.DAT (length-prefixed parts, see
// fuzz_files.h), kept in memory; the engine target's seeds serve here too.
//
// Each input runs check, then info or a dump (the input's last byte picks).
// Checked, whatever the bytes: no stray access, crash or hang; nothing but
// printable ASCII and line feeds reaches the output; the commands agree (exit
// 1 exactly when the verifier finds a problem, the same problem lines from
// info and dump as from check); every problem line names one of the four
// files by its whole path; on sound files dump gives one line per entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "isam/verify.h"
#include "mem_files.h"
#include "tools/isamtool.h"

// The target's own checks are not what is explored: no coverage feedback
// from them, so they cost little.
#define KV_HARNESS __attribute__((no_sanitize("coverage")))

namespace {

const char* const kExt[4] = {".IXP", ".IX1", ".IX2", ".DAT"};
const char* const kDir = "M:\\";

[[noreturn]] void finding(const char* what, const std::string& text = "") {
  std::fprintf(stderr, "FINDING: %s\n%s\n", what, text.c_str());
  std::abort();
}

// What a command wrote, and its exit code.
struct Run {
  int rc = 0;
  std::string out, err;
};

// One command with its output in memory.
template <typename F>
Run run(F cmd) {
  char *out_buf = nullptr, *err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  FILE* out = open_memstream(&out_buf, &out_len);
  FILE* err = open_memstream(&err_buf, &err_len);
  if (out == nullptr || err == nullptr) std::abort();
  Run r;
  r.rc = cmd(out, err);
  std::fclose(out);
  std::fclose(err);
  r.out.assign(out_buf, out_len);
  r.err.assign(err_buf, err_len);
  std::free(out_buf);
  std::free(err_buf);
  return r;
}

KV_HARNESS std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) finding("output that does not end with a line feed", s);
    v.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

KV_HARNESS void printable(const std::string& s) {
  for (char c : s)
    if (c != '\n' && (c < 0x20 || c > 0x7e)) finding("a byte of the files reaches the output as it is", s);
}

KV_HARNESS bool names_a_file(const std::string& line) {
  for (const char* ext : kExt) {
    std::string head = std::string(kDir) + "F" + ext + ": ";
    if (line.compare(0, head.size(), head) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mem_files_clear();
  fuzzfs::Parts parts{data, size};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p;
    size_t n;
    if (parts.next(&p, &n)) fuzzmem::put(std::string(kDir) + "F" + kExt[i], p, n);
  }
  // check every time: its lines are what the others are held to; then one
  // more command, picked by the input's last byte.
  Run check = run([](FILE* o, FILE*) { return isamtool_check(kDir, "F", o); });
  printable(check.out);
  std::vector<std::string> problem_lines = lines(check.out);
  if (problem_lines.empty()) finding("check says nothing", check.out);
  const std::string last = problem_lines.back();
  problem_lines.pop_back();
  const int32_t problems = int32_t(problem_lines.size());
  const int want = problems == 0 ? 0 : 1;
  if (check.rc != want) finding("check does not exit 1 exactly on damage", check.out);
  const std::string verdict =
      problems == 0 ? std::string(kDir) + "F: sound"
                    : std::string(kDir) + "F: " + std::to_string(problems) + (problems == 1 ? " problem" : " problems");
  if (last != verdict) finding("check's count and lines disagree", check.out);
  for (const std::string& l : problem_lines)
    if (!names_a_file(l)) finding("a problem line names no file of the indexed file", l);

  const int pick = size > 0 ? data[size - 1] % 3 : 0;
  if (pick == 0) {
    Run info = run([](FILE* o, FILE*) { return isamtool_info(kDir, "F", o); });
    printable(info.out);
    if (info.rc != want) finding("info does not exit 1 exactly on damage", info.out);
    for (const std::string& l : problem_lines)
      if (info.out.find("\n  " + l + "\n") == std::string::npos) finding("info lacks a problem check names", l);
    return 0;
  }

  // dump of the primary index, or of another (a secondary one, or one the
  // file does not have).
  // The verifier's own counts, for a sound file's dump.
  verify_summary s{};
  if (problems == 0 && verify_indexed_file_summary(kDir, "F", nullptr, nullptr, &s) != 0)
    finding("the verifier judges the same files twice otherwise");
  int16_t n_index = 1;
  const verify_index_info& p = s.index[0];
  if (p.present && p.record_len != 0 && p.n_secondary >= 0 && p.n_secondary <= 2) n_index = int16_t(1 + p.n_secondary);
  const int k = pick == 1 ? 0 : 1 + (size > 1 ? data[size - 2] % 2 : 0);
  Run dump = run([k](FILE* o, FILE* e) { return isamtool_dump(kDir, "F", k, o, e); });
  printable(dump.out);
  printable(dump.err);
  std::vector<std::string> err = lines(dump.err);
  if (problems > 0) {
    if (dump.rc != 1 || err != problem_lines) finding("dump reports damage otherwise than check", dump.err);
  } else if (k < n_index) {
    if (dump.rc != 0 || !err.empty()) finding("dump of a sound file fails", dump.err);
    if (lines(dump.out).size() != size_t(s.index[k].entries)) finding("dump of a sound file misses entries");
  } else if (dump.rc != 1 || err.size() != 1) {
    finding("dump of an index the file does not have does not fail with one problem", dump.err);
  }
  for (const std::string& l : lines(dump.out)) {
    size_t sp = l.find(' ');
    if (sp == 0 || sp == std::string::npos || l.find_first_not_of("0123456789") != sp)
      finding("a dump line does not start with a record number", l);
    std::string rest = l.substr(sp + 1);
    if (rest != "unreadable" && (rest.size() % 2 != 0 || rest.find_first_not_of("0123456789abcdef") != std::string::npos))
      finding("a dump line holds other than hex", l);
  }
  return 0;
}
