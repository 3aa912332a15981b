// isamtool info, check and dump over hostile files. The input is split into
// the bytes of F.IXP, F.IX1, F.IX2 and F.DAT (length-prefixed parts, see
// fuzz_files.h), kept in memory; the engine target's seeds serve here too.
//
// Each input runs check, then info or a dump (the input's last byte picks).
// Checked, whatever the bytes: no stray access, crash or hang; nothing but
// printable ASCII and line feeds reaches the output; the commands agree (exit
// 1 exactly when the verifier finds a problem, the same problem lines from
// info and dump as from check, in the same order, info's after its count);
// every problem line names one of the four files by its whole path; on sound
// files dump gives one line per entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.h"
#include "mem_files.h"
#include "tests/harness/isam_layout.h"
#include "tools/isamtool.h"

namespace {

const char* const kExt[4] = {".IXP", ".IX1", ".IX2", ".DAT"};
const char* const kDir = "M:\\";

[[noreturn]] void finding(const char* what, std::string_view text = {}) {
  std::fprintf(stderr, "FINDING: %s\n%.*s\n", what, int(text.size()), text.data());
  std::abort();
}

// A stream kept in memory from input to input: each command writes it from
// its start, so its storage is reused rather than made again.
struct Capture {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = nullptr;
  FILE* start() {
    if (f == nullptr && (f = open_memstream(&buf, &len)) == nullptr) std::abort();
    std::rewind(f);
    return f;
  }
  // What was written since start(): the size is the position reached.
  std::string_view text() {
    std::fflush(f);
    return {buf, len};
  }
};

// What a command wrote (valid until its captures are started again), and its exit code.
struct Run {
  int rc = 0;
  std::string_view out, err;
};

template <typename F>
void run(Run& r, Capture& out, Capture& err, F cmd) {
  FILE* o = out.start();
  FILE* e = err.start();
  r.rc = cmd(o, e);
  r.out = out.text();
  r.err = err.text();
}

// The lines of s, each ended by a line feed, as views into s (into `v`, whose
// storage is reused).
void split_lines(std::string_view s, std::vector<std::string_view>& v) {
  v.clear();
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string_view::npos) finding("output that does not end with a line feed", s);
    v.emplace_back(s.data() + at, nl - at);
    at = nl + 1;
  }
}

void printable(std::string_view s) {
  for (char c : s)
    if (c != '\n' && (c < 0x20 || c > 0x7e)) finding("a byte of the files reaches the output as it is", s);
}

bool names_a_file(std::string_view line) {
  static const std::string heads[4] = {std::string(kDir) + "F" + kExt[0] + ": ", std::string(kDir) + "F" + kExt[1] + ": ",
                                       std::string(kDir) + "F" + kExt[2] + ": ", std::string(kDir) + "F" + kExt[3] + ": "};
  for (const std::string& head : heads)
    if (line.substr(0, head.size()) == head) return true;
  return false;
}

int16_t get_i16(const uint8_t* p) { return int16_t(p[0] | (p[1] << 8)); }

// The entries of a tree the verifier has found sound, counted straight from
// the bytes in memory: the count of every node reached from the root.
int32_t tree_entries(const uint8_t* f, size_t n, int32_t entry_len, int16_t node, int depth) {
  using namespace isam_layout;
  if (depth > 8 || node < 1 || node_at(size_t(node) + 1) > n) finding("a sound tree cannot be walked");
  const uint8_t* page = f + node_at(size_t(node));
  const int16_t count = get_i16(page + N_COUNT);
  int32_t total = count;
  if (get_i16(page + N_LINK) == 0) return total;
  total += tree_entries(f, n, entry_len, get_i16(page + N_LINK), depth + 1);
  for (int16_t i = 0; i < count; ++i)
    total += tree_entries(f, n, entry_len, get_i16(page + N_ENTRIES + i * entry_len + E_CHILD), depth + 1);
  return total;
}

// Index k of a sound file: whether the file has it, and its entries.
bool sound_index_entries(int k, int32_t* entries) {
  size_t n = 0;
  const uint8_t* ixp = mem_file_get((std::string(kDir) + "F" + kExt[0]).c_str(), &n);
  if (ixp == nullptr || n < isam_layout::HEADER_LEN) finding("a sound file without its primary index header");
  const int16_t n_secondary = get_i16(ixp + isam_layout::H_N_SEC), record_len = get_i16(ixp + isam_layout::H_REC_LEN);
  if (k > 0 && (record_len == 0 || k > n_secondary)) return false;
  const uint8_t* f = k == 0 ? ixp : mem_file_get((std::string(kDir) + "F" + kExt[k]).c_str(), &n);
  using namespace isam_layout;
  if (f == nullptr || n < HEADER_LEN) finding("a sound file without the header of one of its indexes");
  *entries = get_i16(f + H_ROOT) == 0 ? 0 : tree_entries(f, n, get_i16(f + H_ENTRY_LEN), get_i16(f + H_ROOT), 0);
  return true;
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
  // Kept from input to input: their storage is reused.
  static Capture check_out, check_err, other_out, other_err;
  static Run check, other;
  static std::vector<std::string_view> problem_lines, other_lines;

  // check every time: its lines are what the others are held to; then one
  // more command, picked by the input's last byte.
  run(check, check_out, check_err, [](FILE* o, FILE*) { return isamtool_check(kDir, "F", o); });
  printable(check.out);
  split_lines(check.out, problem_lines);
  if (problem_lines.empty()) finding("check says nothing", check.out);
  const std::string_view last = problem_lines.back();
  problem_lines.pop_back();
  const int32_t problems = int32_t(problem_lines.size());
  const int want = problems == 0 ? 0 : 1;
  if (check.rc != want) finding("check does not exit 1 exactly on damage", check.out);
  const std::string verdict =
      problems == 0 ? std::string(kDir) + "F: sound"
                    : std::string(kDir) + "F: " + std::to_string(problems) + (problems == 1 ? " problem" : " problems");
  if (last != verdict) finding("check's count and lines disagree", check.out);
  for (std::string_view l : problem_lines)
    if (!names_a_file(l)) finding("a problem line names no file of the indexed file", l);

  const int pick = size > 0 ? data[size - 1] % 3 : 0;
  if (pick == 0) {
    run(other, other_out, other_err, [](FILE* o, FILE*) { return isamtool_info(kDir, "F", o); });
    printable(other.out);
    if (other.rc != want) finding("info does not exit 1 exactly on damage", other.out);
    // info ends with "sound", or with the count and then check's lines, in
    // check's order, each indented by two spaces.
    split_lines(other.out, other_lines);
    const size_t n = other_lines.size();
    if (problems == 0) {
      if (n == 0 || other_lines[n - 1] != "sound") finding("info of a sound file does not end with sound", other.out);
      return 0;
    }
    const std::string count = std::to_string(problems) + (problems == 1 ? " problem:" : " problems:");
    if (n < size_t(problems) + 1 || other_lines[n - size_t(problems) - 1] != count)
      finding("info does not count its problems as check does", other.out);
    for (size_t i = 0; i < size_t(problems); ++i) {
      std::string_view l = other_lines[n - size_t(problems) + i];
      if (l.substr(0, 2) != "  " || l.substr(2) != problem_lines[i])
        finding("info lacks a problem check names", problem_lines[i]);
    }
    return 0;
  }

  // dump of the primary index, or of another (a secondary one, or one the
  // file does not have).
  const int k = pick == 1 ? 0 : 1 + (size > 1 ? data[size - 2] % 2 : 0);
  run(other, other_out, other_err, [k](FILE* o, FILE* e) { return isamtool_dump(kDir, "F", k, o, e); });
  printable(other.out);
  printable(other.err);
  split_lines(other.err, other_lines);
  int32_t entries = -1;  // the lines dump owes, when the file is sound and has the index
  if (problems > 0) {
    if (other.rc != 1 || other_lines != problem_lines) finding("dump reports damage otherwise than check", other.err);
  } else if (sound_index_entries(k, &entries)) {
    if (other.rc != 0 || !other_lines.empty()) finding("dump of a sound file fails", other.err);
  } else if (other.rc != 1 || other_lines.size() != 1) {
    finding("dump of an index the file does not have does not fail with one problem", other.err);
  }
  split_lines(other.out, other_lines);
  if (entries >= 0 && other_lines.size() != size_t(entries)) finding("dump of a sound file misses entries");
  for (std::string_view l : other_lines) {
    size_t digits = 0;
    while (digits < l.size() && l[digits] >= '0' && l[digits] <= '9') ++digits;
    if (digits == 0 || digits == l.size() || l[digits] != ' ') finding("a dump line does not start with a record number", l);
    std::string_view rest = l.substr(digits + 1);
    if (rest == "unreadable") continue;
    bool hex = rest.size() % 2 == 0;
    for (char c : rest) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!hex) finding("a dump line holds other than hex", l);
  }
  return 0;
}
