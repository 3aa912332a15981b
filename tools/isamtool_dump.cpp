// isamtool dump: the records in the order of one index, one line each, in hex.
#include <cstdio>

#include "isam/verify.h"
#include "tools/isamtool.h"
#include "tools/isamtool_text.h"

namespace {

void print_hex(FILE* out, const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) fprintf(out, "%02x", p[i]);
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

// Problems go to standard error so that standard output holds the records alone.
void print_problem(void*, const char* problem) { isamtool_put_line(stderr, problem); }

}  // namespace

int isamtool_dump(const char* dir, const char* name, int keyno, FILE* out) {
  // The whole check first, so that dump meets damage as check does: the same
  // problems, the same exit code. The walk then shows what can be reached; its
  // own problems are among those already named, except when there were none
  // (an index the file does not have).
  int32_t problems = verify_indexed_file(dir, name, print_problem, nullptr);
  int32_t walked = verify_walk_index(dir, name, static_cast<int16_t>(keyno), print_entry,
                                     problems == 0 ? print_problem : nullptr, out);
  return problems + walked == 0 ? 0 : 1;
}
