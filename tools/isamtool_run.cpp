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

void run_command(Line& l, FILE* out) {
  isam::Engine& e = g_engine;
  const char* cmd = l.word[0];
  int args = l.n - 1;
  int16_t f = 0, k = 0;
  const char* err = nullptr;
  uint8_t key[BUF_CAP];
  uint8_t buf[BUF_CAP];
  uint8_t buf2[BUF_CAP];  // the new record of an update

  if (std::strcmp(cmd, "create") == 0) {
    int16_t v[5], nsec = 0;
    if (args < 8) return print_error(out, "wrong number of arguments");
    if ((err = check_file(l.word[1], &f, false))) return print_error(out, err);
    for (int i = 0; i < 5; ++i)
      if (!parse_int(l.word[4 + i], &v[i])) return print_error(out, "bad number");
    nsec = v[4];
    if (nsec < 0 || nsec > MAX_SEC || args != 8 + 2 * nsec)
      return print_error(out, "wrong number of arguments");
    int16_t offs[MAX_SEC] = {}, lens[MAX_SEC] = {};
    for (int i = 0; i < nsec; ++i)
      if (!parse_int(l.word[9 + 2 * i], &offs[i]) || !parse_int(l.word[10 + 2 * i], &lens[i]))
        return print_error(out, "bad number");
    int16_t r = isam::create_file(e, f, dir_arg(l.word[2]), l.word[3], v[0], v[1], v[2], v[3], nsec,
                                  offs, lens);
    return print_result(out, true, r, nullptr, 0);
  }
  if (std::strcmp(cmd, "open") == 0) {
    if (args != 3) return print_error(out, "wrong number of arguments");
    if ((err = check_file(l.word[1], &f, false))) return print_error(out, err);
    int16_t r = isam::open_file(e, f, dir_arg(l.word[2]), l.word[3]);
    return print_result(out, true, r, nullptr, 0);
  }
  if (std::strcmp(cmd, "close") == 0) {
    if (args != 1) return print_error(out, "wrong number of arguments");
    if ((err = check_file(l.word[1], &f, false))) return print_error(out, err);
    isam::close_file(e, f);
    return print_result(out, false, 0, nullptr, 0);
  }
  bool add = std::strcmp(cmd, "add") == 0, del = std::strcmp(cmd, "delete") == 0;
  bool update = std::strcmp(cmd, "update") == 0;
  if (add || del || update) {
    if (args != (update ? 3 : 2)) return print_error(out, "wrong number of arguments");
    if ((err = check_file(l.word[1], &f, true))) return print_error(out, err);
    int len = record_arg_len(f);
    if (len > BUF_CAP) return print_error(out, "record too long");
    if (!parse_hex(l.word[2], buf, len)) return print_error(out, "bad hex");
    if (update && !parse_hex(l.word[3], buf2, len)) return print_error(out, "bad hex");
    int16_t r = add ? isam::add_record(e, f, buf)
                    : del ? isam::delete_record(e, f, buf) : isam::update_record(e, f, buf, buf2);
    return print_result(out, true, r, nullptr, 0);
  }
  if (std::strcmp(cmd, "position") == 0) {
    int16_t mode;
    if (args != 4) return print_error(out, "wrong number of arguments");
    if ((err = check_file(l.word[1], &f, true)) || (err = check_key(l.word[2], f, &k)))
      return print_error(out, err);
    if (!parse_int(l.word[3], &mode)) return print_error(out, "bad number");
    if (!parse_hex(l.word[4], key, isam::key_length(e, f, k))) return print_error(out, "bad hex");
    int16_t r = isam::position_cursor(e, f, k, mode, key);
    return print_result(out, true, r, nullptr, 0);
  }
  bool next = std::strcmp(cmd, "next") == 0, prev = std::strcmp(cmd, "prev") == 0;
  bool nextkey = std::strcmp(cmd, "nextkey") == 0;
  if (next || prev || nextkey) {
    if (args != 2) return print_error(out, "wrong number of arguments");
    if ((err = check_file(l.word[1], &f, true)) || (err = check_key(l.word[2], f, &k)))
      return print_error(out, err);
    if (nextkey) {
      int len = isam::key_length(e, f, k);
      std::memset(buf, 0, size_t(len));
      uint16_t r = isam::next_key(e, f, k, buf);
      return print_result(out, true, r, buf, len);
    }
    int len = delivery_len(f, k);
    std::memset(buf, 0, size_t(len));
    int16_t r = next ? isam::next_record(e, f, k, buf) : isam::prev_record(e, f, k, buf);
    return print_result(out, true, r, buf, len);
  }
  if (std::strcmp(cmd, "read") == 0) {
    if (args != 3) return print_error(out, "wrong number of arguments");
    if ((err = check_file(l.word[1], &f, true)) || (err = check_key(l.word[2], f, &k)))
      return print_error(out, err);
    if (!parse_hex(l.word[3], key, isam::key_length(e, f, k))) return print_error(out, "bad hex");
    int len = delivery_len(f, k);
    std::memset(buf, 0, size_t(len));
    int16_t r = isam::read_by_key(e, f, k, key, buf);
    return print_result(out, true, r, buf, len);
  }
  if (std::strcmp(cmd, "autoreopen") == 0) {
    int16_t flag;
    if (args != 1) return print_error(out, "wrong number of arguments");
    if (!parse_int(l.word[1], &flag)) return print_error(out, "bad number");
    isam::set_auto_reopen(e, flag);
    return print_result(out, false, 0, nullptr, 0);
  }
  if (std::strcmp(cmd, "reopen") == 0) {
    if (args != 0) return print_error(out, "wrong number of arguments");
    isam::reopen_grown(e);
    return print_result(out, false, 0, nullptr, 0);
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
