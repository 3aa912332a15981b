// The lines the verifier writes: one problem a line, counted, and handed to
// the caller's report, or, for a check that tells its first problem alone,
// kept in the state. Every check of the verifier writes through these; they
// call none of the checks.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "isam/verify_internal.h"
#include "platform/dos/dos_file.h"

namespace isam::verify_impl {

namespace {

void keep_first(void* ctx, const char*) { static_cast<State*>(ctx)->has_first = true; }

}  // namespace

__attribute__((format(printf, 2, 3))) void problem(State& g, const char* fmt, ...) {
  ++g.problems;
  va_list ap;
  va_start(ap, fmt);
  if (!g.first_only) {
    char line[LINE_CAP];
    send_line(g.report, g.ctx, line, sizeof line, fmt, ap);
  } else if (!g.has_first && g.report != nullptr) {
    send_line(keep_first, &g, g.first, sizeof g.first, fmt, ap);
  }
  va_end(ap);
}

void open_failed(State& g, const char* label, const char* path) {
  // The host's reason for the open that just failed ("No such file or
  // directory", "Permission denied"), which tells a missing file from one
  // the user may not read.
  char why[128];
  snprintf(why, sizeof why, "%s%s", dos_error_text()[0] != '\0' ? ": " : "", dos_error_text());
  char host[PATH_CAP];
  bool drive = path[0] != '\0' && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!dos_host_path(path, host, sizeof host)) {
    if (drive)
      problem(g, "%s: cannot be opened: drive %c: is not mapped (KV_DRIVE_%c names no directory)", label, path[0],
              path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
    else
      problem(g, "%s: cannot be opened: the host path is too long", label);
  } else if (strcmp(host, path) != 0) {
    problem(g, "%s: cannot be opened%s (host path %s)", label, why, host);
  } else {
    problem(g, "%s: cannot be opened%s", label, why);
  }
}

const char* hex(const State& g, const uint8_t* p, int32_t n, char* out) {
  out[0] = '\0';
  // The text is only for a line the report receives: counting needs none,
  // nor do the lines after the first of a check that tells its first alone.
  if (g.report == nullptr || (g.first_only && g.has_first)) return out;
  return hex_bytes(p, n, out);
}

bool make_path(const State& g, const char* ext, char* out) {
  int n = snprintf(out, PATH_CAP, "%s%s", g.base, ext);
  return n > 0 && n < PATH_CAP;
}

}  // namespace isam::verify_impl
