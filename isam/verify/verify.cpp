// Verifier of indexed files. Reads the index files and the data file straight
// from disk (in large transfers, verify_reads.cpp) and knows their formats on
// its own: nothing here comes from the engine, so that the engine's files are
// judged, not trusted.
// This file holds the order of the checks; the checks themselves are in
// verify_tree.cpp and verify_records.cpp, the state they share and the
// problem lines they write in verify_report.cpp.
#include "isam/verify.h"

#include <cstdio>
#include <cstring>

#include "isam/verify_internal.h"
#include "platform/dos/dos_file.h"

namespace isam {

namespace {

using namespace verify_impl;

void close_all() {
  for (Index& x : g.ix)
    if (x.handle >= 0) dos_close(x.handle);
  if (g.dat_handle >= 0) dos_close(g.dat_handle);
}

// Whether a check has used the state since the program started. Until then
// it is all zero, as static storage starts: clearing it would only bring its
// pages (the bitmaps sized for the largest files) into memory.
bool g_used = false;

void start(const char* dir, const char* name, verify_report_fn report, void* ctx, Mode mode) {
  if (g_used) memset(&g, 0, sizeof g);
  g_used = true;
  g.report = report;
  g.ctx = ctx;
  g.mode = mode;
  g.dat_handle = -1;
  for (Index& x : g.ix) x.handle = -1;
  if (dir == nullptr) dir = "";
  if (name == nullptr) name = "";
  int n = snprintf(g.base, sizeof g.base, "%s%s", dir, name);
  g.base_ok = n >= 0 && n < PATH_CAP;
  if (!g.base_ok) snprintf(g.base, sizeof g.base, "%.500s...%.40s", dir, name);
  for (int k = 0; k < 3; ++k) snprintf(g.ix[k].label, LABEL_CAP, "%s%s", g.base, EXT[k]);
  snprintf(g.dat_label, LABEL_CAP, "%s.DAT", g.base);
}

// Opens and judges every header; returns false when the primary index cannot
// be walked at all.
bool open_all() {
  if (!g.base_ok) {
    problem("%s: the path is too long", g.ix[0].label);
    return false;
  }
  open_index(0);
  if (!g.ix[0].info.present) return false;
  check_tree_header(0);
  check_primary_header();
  for (int k = 1; k < g.n_index; ++k) {
    open_index(k);
    if (!g.ix[k].info.present) continue;
    check_tree_header(k);
    check_secondary_header(k);
  }
  if (g.record_len != 0) {
    if (g.dat_ok) open_data();
  }
  return g.ix[0].walkable;
}

}  // namespace

int32_t verify_indexed_file_summary(const char* dir, const char* name, verify_report_fn report, void* ctx,
                                    verify_summary* out) {
  start(dir, name, report, ctx, Mode::check);
  if (open_all()) {
    if (g.dat_ok) walk_free_chain();
    check_index(0);
    if (g.dat_ok) check_primary_records();
    g.primary_walked = true;
    g.primary_complete = g.walk_complete;
    if (g.dat_ok && g.primary_complete) check_slots_left_over();
    for (int k = 1; k < g.n_index; ++k) {
      if (!g.ix[k].walkable) continue;
      g.slot_seen.clear();
      check_index(k);
      if (g.dat_ok) check_secondary_complete(k);
    }
  }
  close_all();
  if (out != nullptr) {
    for (int k = 0; k < 3; ++k) out->index[k] = g.ix[k].info;
    out->data = g.dat;
  }
  return g.problems;
}

int32_t verify_indexed_file(const char* dir, const char* name, verify_report_fn report, void* ctx) {
  return verify_indexed_file_summary(dir, name, report, ctx, nullptr);
}

int32_t verify_walk_index(const char* dir, const char* name, int16_t keyno, verify_entry_fn entry,
                          verify_report_fn report, void* ctx) {
  start(dir, name, report, ctx, Mode::visit);
  g.user_fn = entry;
  if (open_all()) {
    if (keyno < 0 || keyno >= g.n_index) {
      problem("%s: the file has no index %d", g.ix[0].label, keyno);
    } else if (g.ix[keyno].walkable && entry != nullptr) {
      walk_tree(keyno);
      visit_flush();
    }
  }
  close_all();
  return g.problems;
}

}  // namespace isam
