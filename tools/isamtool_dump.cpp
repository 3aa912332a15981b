// isamtool dump: the records in the order of one index, one line each, in hex.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "isam/verify.h"
#include "tools/isamtool.h"
#include "tools/isamtool_text.h"

namespace {

// The lines are made in a buffer of our own and written in large blocks: a
// full file is tens of megabytes of hex, and a write per line (or per 4 KiB
// of the stream's buffer) would cost more than the walk.
constexpr size_t OUT_CAP = 64 * 1024;
constexpr size_t LINE_MOST = 6 + 2 * 512 + 1;  // "65535 ", a record of 512 bytes, the line feed

struct Streams {
  FILE* out;
  FILE* err;
  char text[OUT_CAP];
  size_t used;
  int write_errno;  // the host's reason for the first block that did not go out whole, 0 none
};
Streams g_streams;

void flush_out(Streams& s) {
  if (s.used > 0 && fwrite(s.text, 1, s.used, s.out) != s.used && s.write_errno == 0) s.write_errno = errno;
  s.used = 0;
}

// Each byte's two lower-case hex digits, in one table.
struct HexPairs {
  char pair[256][2];
  constexpr HexPairs() : pair() {
    const char* digits = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = digits[b >> 4];
      pair[b][1] = digits[b & 15];
    }
  }
};
constexpr HexPairs HEX;

// n bytes (0..512) in hex at `to`; returns the end.
char* put_hex(char* to, const uint8_t* p, int32_t n) {
  if (n < 0) n = 0;
  if (n > 512) n = 512;
  for (int32_t i = 0; i < n; ++i, to += 2) memcpy(to, HEX.pair[p[i]], 2);
  return to;
}

// The record number in decimal at `to`; returns the end.
char* put_recno(char* to, uint16_t recno) {
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + recno % 10);
    recno = static_cast<uint16_t>(recno / 10);
  } while (recno != 0);
  while (n > 0) *to++ = digits[--n];
  return to;
}

void print_entry(void* ctx, const uint8_t* key, int16_t key_len, uint16_t recno, const uint8_t* record,
                 int16_t record_len) {
  Streams& s = *static_cast<Streams*>(ctx);
  if (OUT_CAP - s.used < LINE_MOST) flush_out(s);
  char* to = put_recno(s.text + s.used, recno);
  *to++ = ' ';
  if (record_len == 0) to = put_hex(to, key, key_len);
  else if (record != nullptr) to = put_hex(to, record, record_len);
  else to = static_cast<char*>(memcpy(to, "unreadable", 10)) + 10;  // the record named cannot be read; the problems say why
  *to++ = '\n';
  s.used = static_cast<size_t>(to - s.text);
}

// Problems go apart (standard error) so that the output holds the records alone.
void print_problem(void* err, const char* problem) { isamtool_put_line(static_cast<FILE*>(err), problem); }

// A problem of the walk itself, after the lines made before it.
void print_walk_problem(void* ctx, const char* problem) {
  Streams& s = *static_cast<Streams*>(ctx);
  flush_out(s);
  fflush(s.out);
  print_problem(s.err, problem);
}

}  // namespace

int isamtool_dump(const char* dir, const char* name, int keyno, FILE* out, FILE* err) {
  // The whole check first, so that dump meets damage as check does: the same
  // problems, the same exit code. The walk then shows what can be reached; its
  // own problems are among those already named, except when there were none
  // (an index the file does not have).
  int32_t problems = isam::verify_indexed_file(dir, name, print_problem, err);
  Streams& s = g_streams;
  s.out = out;
  s.err = err;
  s.used = 0;
  s.write_errno = 0;
  int32_t walked = isam::verify_walk_index(dir, name, static_cast<int16_t>(keyno), print_entry,
                                           problems == 0 ? print_walk_problem : nullptr, &s);
  flush_out(s);
  // The caller tells of a failed write, with this reason, once it has
  // flushed the stream.
  if (s.write_errno != 0) errno = s.write_errno;
  return problems + walked == 0 ? 0 : 1;
}
