// isamtool run: engine commands from a stream, one JSON line per command.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "isam/isam.h"
#include "tools/isamtool.h"

namespace {

constexpr int LINE_CAP = 4096;
constexpr int MAX_WORDS = 32;
constexpr int BUF_CAP = 1024;
constexpr int MAX_SEC = 8;  // more than the engine takes, so that it can refuse them

isam::Engine g_engine;

struct Line {
  char text[LINE_CAP];
  char* word[MAX_WORDS];
  int n;
};

bool split(Line& l) {
  l.n = 0;
  char* p = l.text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') *p++ = '\0';
    if (!*p) break;
    if (l.n == MAX_WORDS) return false;
    l.word[l.n++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
  }
  return true;
}

bool parse_int(const char* s, int16_t* v) {
  char* end = nullptr;
  long x = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || x < INT16_MIN || x > INT16_MAX) return false;
  *v = int16_t(x);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes an even number of hex digits into buf (cap bytes, zero-filled
// first); bytes beyond cap are cut.
bool parse_hex(const char* s, uint8_t* buf, int cap) {
  std::memset(buf, 0, size_t(cap));
  size_t n = std::strlen(s);
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; i += 2) {
    int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    if (int(i / 2) < cap) buf[i / 2] = uint8_t(hi * 16 + lo);
  }
  return true;
}

void print_error(FILE* out, const char* msg) { std::fprintf(out, "{\"error\":\"%s\"}\n", msg); }

// {"result":R,"status":[...]} with an optional "data" field; has_result false
// prints null.
void print_result(FILE* out, bool has_result, long result, const uint8_t* data, int len) {
  const isam::Engine& e = g_engine;
  if (has_result)
    std::fprintf(out, "{\"result\":%ld,\"status\":[", result);
  else
    std::fputs("{\"result\":null,\"status\":[", out);
  for (int16_t i = 1; i <= isam::status_depth(e); ++i)
    std::fprintf(out, i > 1 ? ",%d" : "%d", isam::status_entry(e, i));
  std::fputc(']', out);
  if (data) {
    std::fputs(",\"data\":\"", out);
    for (int i = 0; i < len; ++i) std::fprintf(out, "%02x", data[i]);
    std::fputc('"', out);
  }
  std::fputs("}\n", out);
}

// Checks the file number (and, with need_open, that it is open).
const char* check_file(const char* word, int16_t* f, bool need_open) {
  if (!parse_int(word, f)) return "bad number";
  if (*f < 0 || *f >= isam::FILE_COUNT) return "file number out of range";
  if (need_open && !isam::file_is_open(g_engine, *f)) return "file not open";
  return nullptr;
}

const char* check_key(const char* word, int16_t f, int16_t* k) {
  if (!parse_int(word, k)) return "bad number";
  if (*k < 0 || *k >= isam::index_count(g_engine, f)) return "no such index";
  return nullptr;
}

// Bytes a delivering command gets: the record, or the key of a keys-only file.
int delivery_len(int16_t f, int16_t k) {
  int16_t rl = isam::record_length(g_engine, f);
  return rl != 0 ? rl : isam::key_length(g_engine, f, k);
}

// Bytes a record argument has: the record, or for a keys-only file the bytes
// up to the end of the primary key.
int record_arg_len(int16_t f) {
  int16_t rl = isam::record_length(g_engine, f);
  return rl != 0 ? rl : isam::primary_key_offset(g_engine, f) + isam::key_length(g_engine, f, 0);
}

const char* dir_arg(const char* w) { return std::strcmp(w, "-") == 0 ? "" : w; }

// Every handler gets the words of a line whose count its table entry allowed;
// word 0 is the command.
using Handler = void (*)(const Line& l, FILE* out);

void do_create(const Line& l, FILE* out) {
  int16_t f = 0, v[5];
  const char* err = check_file(l.word[1], &f, false);
  if (err) return print_error(out, err);
  for (int i = 0; i < 5; ++i)
    if (!parse_int(l.word[4 + i], &v[i])) return print_error(out, "bad number");
  int16_t nsec = v[4];
  if (nsec < 0 || nsec > MAX_SEC || l.n - 1 != 8 + 2 * nsec) return print_error(out, "wrong number of arguments");
  int16_t offs[MAX_SEC] = {}, lens[MAX_SEC] = {};
  for (int i = 0; i < nsec; ++i)
    if (!parse_int(l.word[9 + 2 * i], &offs[i]) || !parse_int(l.word[10 + 2 * i], &lens[i]))
      return print_error(out, "bad number");
  int16_t r = isam::create_file(g_engine, f, dir_arg(l.word[2]), l.word[3], v[0], v[1], v[2], v[3], nsec, offs,
                                lens);
  print_result(out, true, r, nullptr, 0);
}

void do_open(const Line& l, FILE* out) {
  int16_t f = 0;
  if (const char* err = check_file(l.word[1], &f, false)) return print_error(out, err);
  print_result(out, true, isam::open_file(g_engine, f, dir_arg(l.word[2]), l.word[3]), nullptr, 0);
}

void do_close(const Line& l, FILE* out) {
  int16_t f = 0;
  if (const char* err = check_file(l.word[1], &f, false)) return print_error(out, err);
  isam::close_file(g_engine, f);
  print_result(out, false, 0, nullptr, 0);
}

enum class RecordOp { add, remove, update };

// add, delete and update: an open file and one or two records in hex.
void record_command(const Line& l, FILE* out, RecordOp op) {
  static uint8_t buf[BUF_CAP], buf2[BUF_CAP];  // the record; the new record of an update
  int16_t f = 0;
  if (const char* err = check_file(l.word[1], &f, true)) return print_error(out, err);
  int len = record_arg_len(f);
  if (len > BUF_CAP) return print_error(out, "record too long");
  if (!parse_hex(l.word[2], buf, len)) return print_error(out, "bad hex");
  if (op == RecordOp::update && !parse_hex(l.word[3], buf2, len)) return print_error(out, "bad hex");
  isam::Engine& e = g_engine;
  int16_t r = op == RecordOp::add      ? isam::add_record(e, f, buf)
              : op == RecordOp::remove ? isam::delete_record(e, f, buf)
                                       : isam::update_record(e, f, buf, buf2);
  print_result(out, true, r, nullptr, 0);
}

void do_add(const Line& l, FILE* out) { record_command(l, out, RecordOp::add); }
void do_delete(const Line& l, FILE* out) { record_command(l, out, RecordOp::remove); }
void do_update(const Line& l, FILE* out) { record_command(l, out, RecordOp::update); }

// The file and key number of a cursor command: false when the error is printed.
bool file_and_key(const Line& l, FILE* out, int16_t* f, int16_t* k) {
  const char* err = check_file(l.word[1], f, true);
  if (!err) err = check_key(l.word[2], *f, k);
  if (err) print_error(out, err);
  return err == nullptr;
}

void do_position(const Line& l, FILE* out) {
  static uint8_t key[BUF_CAP];
  int16_t f = 0, k = 0, mode = 0;
  if (!file_and_key(l, out, &f, &k)) return;
  if (!parse_int(l.word[3], &mode)) return print_error(out, "bad number");
  if (!parse_hex(l.word[4], key, isam::key_length(g_engine, f, k))) return print_error(out, "bad hex");
  print_result(out, true, isam::position_cursor(g_engine, f, k, mode, key), nullptr, 0);
}

// next and prev: the step, and the record or key it delivers.
void step_command(const Line& l, FILE* out, bool forward) {
  static uint8_t buf[BUF_CAP];
  int16_t f = 0, k = 0;
  if (!file_and_key(l, out, &f, &k)) return;
  int len = delivery_len(f, k);
  std::memset(buf, 0, size_t(len));
  int16_t r = forward ? isam::next_record(g_engine, f, k, buf) : isam::prev_record(g_engine, f, k, buf);
  print_result(out, true, r, buf, len);
}

void do_next(const Line& l, FILE* out) { step_command(l, out, true); }
void do_prev(const Line& l, FILE* out) { step_command(l, out, false); }

void do_nextkey(const Line& l, FILE* out) {
  static uint8_t buf[BUF_CAP];
  int16_t f = 0, k = 0;
  if (!file_and_key(l, out, &f, &k)) return;
  int len = isam::key_length(g_engine, f, k);
  std::memset(buf, 0, size_t(len));
  uint16_t r = isam::next_key(g_engine, f, k, buf);
  print_result(out, true, r, buf, len);
}

void do_read(const Line& l, FILE* out) {
  static uint8_t key[BUF_CAP], buf[BUF_CAP];
  int16_t f = 0, k = 0;
  if (!file_and_key(l, out, &f, &k)) return;
  if (!parse_hex(l.word[3], key, isam::key_length(g_engine, f, k))) return print_error(out, "bad hex");
  int len = delivery_len(f, k);
  std::memset(buf, 0, size_t(len));
  int16_t r = isam::read_by_key(g_engine, f, k, key, buf);
  print_result(out, true, r, buf, len);
}

void do_autoreopen(const Line& l, FILE* out) {
  int16_t flag = 0;
  if (!parse_int(l.word[1], &flag)) return print_error(out, "bad number");
  isam::set_auto_reopen(g_engine, flag);
  print_result(out, false, 0, nullptr, 0);
}

void do_reopen(const Line&, FILE* out) {
  isam::reopen_grown(g_engine);
  print_result(out, false, 0, nullptr, 0);
}

struct Command {
  const char* name;
  int args;      // words after the command
  bool or_more;  // args is the least; the handler checks the rest
  Handler run;
};

const Command COMMANDS[] = {
    {"create", 8, true, do_create},   {"open", 3, false, do_open},       {"close", 1, false, do_close},
    {"add", 2, false, do_add},        {"delete", 2, false, do_delete},   {"update", 3, false, do_update},
    {"position", 4, false, do_position}, {"next", 2, false, do_next},    {"prev", 2, false, do_prev},
    {"nextkey", 2, false, do_nextkey}, {"read", 3, false, do_read},      {"autoreopen", 1, false, do_autoreopen},
    {"reopen", 0, false, do_reopen},
};

void run_command(const Line& l, FILE* out) {
  for (const Command& c : COMMANDS) {
    if (std::strcmp(l.word[0], c.name) != 0) continue;
    int args = l.n - 1;
    if (args < c.args || (!c.or_more && args > c.args)) return print_error(out, "wrong number of arguments");
    return c.run(l, out);
  }
  print_error(out, "unknown command");
}

}  // namespace

int isamtool_run(FILE* in, FILE* out) {
  isam::engine_init(g_engine);
  static Line l;
  while (std::fgets(l.text, sizeof l.text, in)) {
    size_t n = std::strlen(l.text);
    if (n > 0 && l.text[n - 1] != '\n' && !std::feof(in)) {
      int c;
      while ((c = std::fgetc(in)) != EOF && c != '\n') {
      }
      print_error(out, "line too long");
      continue;
    }
    if (!split(l)) {
      print_error(out, "too many words");
      continue;
    }
    if (l.n == 0 || l.word[0][0] == '#') continue;
    run_command(l, out);
    std::fflush(out);
  }
  // Files left open at the end get their headers written back.
  for (int16_t f = 0; f < isam::FILE_COUNT; ++f)
    if (isam::file_is_open(g_engine, f)) isam::close_file(g_engine, f);
  return 0;
}
