// isamtool check: every problem of the files on a line of its own.
#include <cstdio>

#include "isam/verify.h"
#include "tools/isamtool.h"

namespace {

void print_problem(void* ctx, const char* problem) { fprintf(static_cast<FILE*>(ctx), "%s\n", problem); }

}  // namespace

int isamtool_check(const char* dir, const char* name, FILE* out) {
  int32_t n = verify_indexed_file(dir, name, print_problem, out);
  if (n == 0) fprintf(out, "%s: sound\n", name);
  else fprintf(out, "%s: %ld problem%s\n", name, static_cast<long>(n), n == 1 ? "" : "s");
  return n == 0 ? 0 : 1;
}
