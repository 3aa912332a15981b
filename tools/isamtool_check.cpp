// isamtool check: every problem of the files on a line of its own.
#include <cstdio>
#include <cstring>

#include "isam/verify.h"
#include "tools/isamtool.h"
#include "tools/isamtool_text.h"

namespace {

void print_problem(void* ctx, const char* problem) { isamtool_put_line(static_cast<FILE*>(ctx), problem); }

}  // namespace

int isamtool_check(const char* dir, const char* name, FILE* out) {
  int32_t n = isam::verify_indexed_file(dir, name, print_problem, out);
  isamtool_put_text(out, dir, std::strlen(dir));
  isamtool_put_text(out, name, std::strlen(name));
  if (n == 0) fputs(": sound\n", out);
  else fprintf(out, ": %ld problem%s\n", static_cast<long>(n), n == 1 ? "" : "s");
  return n == 0 ? 0 : 1;
}
