// isamtool info: the headers of the files and what a walk over them counts.
#include <cstdio>

#include "isam/verify.h"
#include "tools/isamtool.h"

namespace {

const char* const EXT[3] = {"IXP", "IX1", "IX2"};

void count_problem(void*, const char*) {}

void print_index(FILE* out, const char* name, int k, const verify_index_info& h) {
  fprintf(out, "%s.%s:", name, EXT[k]);
  if (!h.present) {
    fputs(" missing or unreadable\n", out);
    return;
  }
  fprintf(out, " %ld bytes, file_name \"%s\"\n", static_cast<long>(h.file_size), h.file_name);
  fprintf(out, "  index_no %d  n_secondary %d  key_len %d  entry_len %d  order %d\n", h.index_no, h.n_secondary,
          h.key_len, h.entry_len, h.order);
  fprintf(out, "  key_offset %d  record_len %d  grow_blocks %d\n", h.key_offset, h.record_len, h.grow_blocks);
  fprintf(out, "  last_node %d  root_node %d  free_node %d\n", h.last_node, h.root_node, h.free_node);
  fprintf(out, "  entries %ld  tree nodes %ld  depth %ld  free nodes %ld\n", static_cast<long>(h.entries),
          static_cast<long>(h.tree_nodes), static_cast<long>(h.depth), static_cast<long>(h.free_nodes));
}

}  // namespace

int isamtool_info(const char* dir, const char* name, FILE* out) {
  static verify_summary s;  // a few hundred bytes; kept off the stack like the verifier's state
  int32_t problems = verify_indexed_file_summary(dir, name, count_problem, nullptr, &s);
  const verify_index_info& p = s.index[0];
  print_index(out, name, 0, p);
  if (!p.present) return 1;
  int nsec = p.record_len == 0 || p.n_secondary < 0 || p.n_secondary > 2 ? 0 : p.n_secondary;
  for (int k = 1; k <= nsec; ++k) print_index(out, name, k, s.index[k]);
  if (p.record_len != 0) {
    const verify_data_info& d = s.data;
    fprintf(out, "%s.DAT:", name);
    if (!d.present) {
      fputs(" missing or unreadable\n", out);
    } else {
      fprintf(out, " %ld bytes\n", static_cast<long>(d.file_size));
      fprintf(out, "  next_new %u  free_head %u  grow_count %u\n", d.next_new, d.free_head, d.grow_count);
      fprintf(out, "  slots in use %ld  free slots %ld\n", static_cast<long>(d.slots_in_use),
              static_cast<long>(d.free_slots));
    }
  } else {
    fputs("no data file (record_len 0)\n", out);
  }
  if (problems == 0) fputs("sound\n", out);
  else fprintf(out, "%ld problem%s (isamtool check lists them)\n", static_cast<long>(problems), problems == 1 ? "" : "s");
  return 0;
}
