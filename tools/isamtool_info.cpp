// isamtool info: the headers of the files, what a walk over them counts, and
// the problems met on the way.
#include <cstdio>
#include <cstring>

#include "isam/verify.h"
#include "tools/isamtool.h"
#include "tools/isamtool_text.h"

namespace {

const char* const EXT[3] = {".IXP", ".IX1", ".IX2"};

struct Out {
  FILE* f;
  const char* dir;
  const char* name;
};

void put_path(const Out& o, const char* ext) {
  isamtool_put_text(o.f, o.dir, strlen(o.dir));
  isamtool_put_text(o.f, o.name, strlen(o.name));
  fputs(ext, o.f);
}

void print_problem(void* ctx, const char* problem) {
  fputs("  ", static_cast<FILE*>(ctx));
  isamtool_put_line(static_cast<FILE*>(ctx), problem);
}

// The problems met while the headers are read, kept to be printed after them.
// When they do not all fit, a second pass of the verifier prints them.
struct Kept {
  char text[256 * 1024];
  size_t used;
  bool overflow;
};
Kept g_kept;

void keep_problem(void*, const char* problem) {
  size_t n = strlen(problem) + 1;
  if (g_kept.overflow || g_kept.used + n > sizeof g_kept.text) {
    g_kept.overflow = true;
    return;
  }
  memcpy(g_kept.text + g_kept.used, problem, n);
  g_kept.used += n;
}

void print_index(const Out& o, int k, const isam::verify_index_info& h) {
  put_path(o, EXT[k]);
  if (!h.present) {
    fputs(": not read (see the problems below)\n", o.f);
    return;
  }
  fprintf(o.f, ": %ld bytes, file_name \"", static_cast<long>(h.file_size));
  isamtool_put_text(o.f, h.file_name, strnlen(h.file_name, sizeof h.file_name));
  fputs("\"\n", o.f);
  fprintf(o.f, "  index_no %d  n_secondary %d  key_len %d  entry_len %d  order %d\n", h.index_no, h.n_secondary,
          h.key_len, h.entry_len, h.order);
  fprintf(o.f, "  key_offset %d  record_len %d  grow_blocks %d\n", h.key_offset, h.record_len, h.grow_blocks);
  fprintf(o.f, "  last_node %d  root_node %d  free_node %d\n", h.last_node, h.root_node, h.free_node);
  fprintf(o.f, "  entries %ld  tree nodes %ld  depth %ld  free nodes %ld\n", static_cast<long>(h.entries),
          static_cast<long>(h.tree_nodes), static_cast<long>(h.depth), static_cast<long>(h.free_nodes));
}

void print_data(const Out& o, const isam::verify_data_info& d) {
  put_path(o, ".DAT");
  if (!d.present) {
    fputs(": not read (see the problems below)\n", o.f);
    return;
  }
  fprintf(o.f, ": %ld bytes\n", static_cast<long>(d.file_size));
  fprintf(o.f, "  next_new %u  free_head %u  grow_count %u\n", d.next_new, d.free_head, d.grow_count);
  fprintf(o.f, "  slots in use %ld  free slots %ld\n", static_cast<long>(d.slots_in_use),
          static_cast<long>(d.free_slots));
}

// The files the primary header names but the verifier could not look at,
// because the header itself is at fault: said so, and blamed on it alone.
void print_not_examined(const Out& o, const char* which) {
  put_path(o, which);
  fputs(": not examined: the header of ", o.f);
  put_path(o, EXT[0]);
  fputs(" is unusable (see the problems below)\n", o.f);
}

}  // namespace

int isamtool_info(const char* dir, const char* name, FILE* out) {
  static isam::verify_summary s;  // a few hundred bytes; kept off the stack like the verifier's state
  const Out o{out, dir, name};
  g_kept.used = 0;
  g_kept.overflow = false;
  int32_t problems = isam::verify_indexed_file_summary(dir, name, keep_problem, nullptr, &s);
  const isam::verify_index_info& p = s.index[0];
  print_index(o, 0, p);
  if (p.present && p.record_len == 0) {
    fputs("no data file (record_len 0)\n", out);
  } else if (p.present) {
    int shown = 0;
    for (int k = 1; k <= 2; ++k)
      if (s.index[k].examined) print_index(o, k, s.index[k]), ++shown;
    if (shown == 0 && (p.n_secondary < 0 || p.n_secondary > 2 || p.record_len < 0 || p.record_len > 512))
      print_not_examined(o, ".IX1 and .IX2");
    if (s.data.examined) print_data(o, s.data);
    else print_not_examined(o, ".DAT");
  }
  if (problems == 0) {
    fputs("sound\n", out);
    return 0;
  }
  fprintf(out, "%ld problem%s:\n", static_cast<long>(problems), problems == 1 ? "" : "s");
  if (g_kept.overflow) {
    isam::verify_indexed_file(dir, name, print_problem, out);
  } else {
    for (size_t at = 0; at < g_kept.used; at += strlen(g_kept.text + at) + 1) print_problem(out, g_kept.text + at);
  }
  return 1;
}
