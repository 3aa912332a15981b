// isamtool dump: the records in the order of one index, one line each, in hex.
#include <cstdio>

#include "isam/verify.h"
#include "tools/isamtool.h"
#include "tools/isamtool_text.h"

namespace {

// The bytes in lower-case hex, in one write: a record is at most 512 bytes.
void print_hex(FILE* out, const uint8_t* p, int32_t n) {
  static const char digits[] = "0123456789abcdef";
  char text[2 * 512];
  if (n < 0) n = 0;
  if (n > 512) n = 512;
  for (int32_t i = 0; i < n; ++i) {
    text[2 * i] = digits[p[i] >> 4];
    text[2 * i + 1] = digits[p[i] & 15];
  }
  fwrite(text, 1, static_cast<size_t>(2 * n), out);
}

void print_entry(void* ctx, const uint8_t* key, int16_t key_len, uint16_t recno, const uint8_t* record,
                 int16_t record_len) {
  FILE* out = static_cast<FILE*>(ctx);
  fprintf(out, "%u ", recno);
  if (record_len == 0) print_hex(out, key, key_len);
  else if (record != nullptr) print_hex(out, record, record_len);
  else fputs("unreadable", out);  // the record named cannot be read; the problems say why
  fputc('\n', out);
}

// Problems go apart (standard error) so that the output holds the records alone.
void print_problem(void* err, const char* problem) { isamtool_put_line(static_cast<FILE*>(err), problem); }

struct Streams {
  FILE* out;
  FILE* err;
};

void print_entry_of(void* ctx, const uint8_t* key, int16_t key_len, uint16_t recno, const uint8_t* record,
                    int16_t record_len) {
  print_entry(static_cast<Streams*>(ctx)->out, key, key_len, recno, record, record_len);
}

void print_walk_problem(void* ctx, const char* problem) { print_problem(static_cast<Streams*>(ctx)->err, problem); }

}  // namespace

int isamtool_dump(const char* dir, const char* name, int keyno, FILE* out, FILE* err) {
  // The whole check first, so that dump meets damage as check does: the same
  // problems, the same exit code. The walk then shows what can be reached; its
  // own problems are among those already named, except when there were none
  // (an index the file does not have).
  int32_t problems = isam::verify_indexed_file(dir, name, print_problem, err);
  Streams streams{out, err};
  int32_t walked = isam::verify_walk_index(dir, name, static_cast<int16_t>(keyno), print_entry_of,
                                     problems == 0 ? print_walk_problem : nullptr, &streams);
  return problems + walked == 0 ? 0 : 1;
}
