// Verifier of indexed files. Reads the index files and the data file straight
// from disk (in large transfers, verify_reads.cpp) and knows their formats on
// its own: nothing here comes from the engine, so that the engine's files are
// judged, not trusted.
// This file holds the order of the checks and the states they work on; the
// checks themselves are in verify_tree.cpp and verify_records.cpp, the
// problem lines they write in verify_report.cpp.
#include "isam/verify.h"

#include <cstdio>
#include <cstring>

#include "isam/verify_internal.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host_thread.h"

namespace isam {

namespace {

using namespace verify_impl;

void close_all(State& g) {
  for (Index& x : g.ix)
    if (x.handle >= 0) dos_close(x.handle);
  if (g.dat_handle >= 0) dos_close(g.dat_handle);
}

// The caller's state, and the one of the first secondary index's walk whose
// entries are noted while the records are read (verify_indexed_file_first):
// a part of the check with its own count and first problem, put after the
// primary checks' once they are done. Both on the caller's thread.
State g_main;
State g_noted;

// Whether a check has used each state since the program started. Until then
// it is all zero, as static storage starts: clearing it would only bring its
// pages (the bitmaps sized for the largest files) into memory.
bool g_main_used = false;
bool g_noted_used = false;

void clear(State& g, bool& used) {
  if (used) memset(&g, 0, sizeof g);
  used = true;
}

void start(State& g, const char* dir, const char* name, verify_report_fn report, void* ctx, Mode mode) {
  clear(g, g_main_used);
  g.report = report;
  g.ctx = ctx;
  g.mode = mode;
  g.dat_handle = -1;
  g.hold_buf = hold_room(0);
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
bool open_all(State& g) {
  if (!g.base_ok) {
    problem(g, "%s: the path is too long", g.ix[0].label);
    return false;
  }
  open_index(g, 0);
  if (!g.ix[0].info.present) return false;
  check_tree_header(g, 0);
  check_primary_header(g);
  for (int k = 1; k < g.n_index; ++k) {
    open_index(g, k);
    if (!g.ix[k].info.present) continue;
    check_tree_header(g, k);
    check_secondary_header(g, k);
  }
  if (g.record_len != 0) {
    if (g.dat_ok) open_data(g);
  }
  return g.ix[0].walkable;
}

// The free chain, the primary index and every record it names, and the
// slots neither names.
// The primary checks' end, once its records are judged: the walk marked
// done, and the slots neither the index nor the free chain names.
void finish_primary(State& g) {
  g.primary_walked = true;
  g.primary_complete = g.walk_complete;
  if (g.dat_ok && g.primary_complete) check_slots_left_over(g);
}

void check_primary_part(State& g) {
  if (g.dat_ok) walk_free_chain(g);
  check_index(g, 0);
  if (g.dat_ok) check_primary_records(g);
  finish_primary(g);
}

// Secondary index k, its entries judged one at a time against the primary
// checks, which have been made.
void check_secondary(State& g, int k) {
  if (!g.ix[k].walkable) return;
  g.slot_seen.clear();
  check_index(g, k);
  if (g.dat_ok) check_secondary_complete(g, k);
}

void summarize(const State& g, verify_summary* out) {
  if (out == nullptr) return;
  for (int k = 0; k < 3; ++k) out->index[k] = g.ix[k].info;
  out->data = g.dat;
}

// From this many slots handed out, the records are read on a thread of
// their own beside the walks; below, the thread's start and wait would cost
// about what it saves (verify_apart_from sets it for the tests).
uint32_t g_apart_from = 4096;
VerifyApart g_last_apart = VerifyApart::no;

// The records' reading on the second thread, which the others join once
// their walks are done.
Gather g_gather;
int g_gather_thread = -1;
// The reading calls no deeper than the file layer; the rest is room for the
// thread's own storage, which the host puts at the stack's top
// (ThreadSanitizer's takes some 900 KiB of it). Pages never touched cost
// nothing.
alignas(4096) unsigned char g_gather_stack[1024 * 1024];

void gather_apart(void* r) { gather_records(*static_cast<Gather*>(r), 0); }

// Starts the reading of g's records on the second thread when the file is
// large enough for it to pay: the walks of the indexes meanwhile read only
// the index files, each from the thread that walks it, and join the
// reading of the data file when done; the observer is told each file's
// bytes in file order. Returns whether it started (or, with no thread to be
// had, was done here).
bool gather_apart_started(const State& g) {
  // Under a fault plan the reads stay on one thread, so that the Nth read
  // is the same read in every run.
  if (!g.dat_ok || g.dat.next_new < g_apart_from || dos_calls_counted()) return false;
  gather_from(g, g_gather);
  g_gather_thread = host_thread_start(gather_apart, &g_gather, g_gather_stack, sizeof g_gather_stack);
  if (g_gather_thread < 0) gather_records(g_gather, 2);
  return true;
}

// From this many slots handed out, the noted walk of the first secondary
// index runs on a third thread beside the primary walk and the records'
// reading; below, it follows the primary walk on the caller's thread
// (verify_walks_apart_from sets it for the tests).
uint32_t g_walks_apart_from = 16384;

// The noted walk on the third thread: its own state, its own room for the
// index it holds, so that it shares nothing the caller's walk writes.
int g_noted_thread = -1;
alignas(4096) unsigned char g_noted_stack[1024 * 1024];

void noted_walk(void* w) { check_index(*static_cast<State*>(w), 1); }

// The third thread: the noted walk, then a share of the records' reading
// if any is left.
void noted_walk_apart(void* w) {
  noted_walk(w);
  gather_records(g_gather, 1);
}

// Readies state w to walk the first secondary index of g's file with its
// entries noted (deferred), while the records are read: their judgement
// needs the records. Copies from g only what the primary walk leaves alone,
// so that the walks may run at once. Returns false when there is no such
// walk to make.
bool note_secondary_ready(const State& g, State& w) {
  const Index& x = g.ix[1];
  if (g.n_index < 2 || !x.walkable) return false;
  clear(w, g_noted_used);
  w.report = g.report;
  w.ctx = g.ctx;
  w.mode = Mode::check;
  w.first_only = true;
  w.deferred = true;
  w.n_index = g.n_index;
  w.ix[1] = x;
  w.dat = g.dat;
  w.dat_ok = g.dat_ok;
  w.dat_handle = -1;
  w.record_len = g.record_len;
  w.hold_buf = hold_room(1);
  return true;
}

// Puts the noted walk `w` of the first secondary index after g's primary
// checks, as the serial order has it: its problems follow g's, then the
// records that lack their entry. False when its entries need judging one at
// a time; the caller then walks the index again, from the pages w holds.
bool take_noted_walk(State& g, const State& w) {
  g.hold_buf = w.hold_buf;
  g.hold_set = w.hold_set;
  g.hold_handle = w.hold_handle;
  g.hold_len = w.hold_len;
  if (!noted_entries_sound(g, w, 1)) return false;
  g.problems += w.problems;
  if (!g.has_first && w.has_first) {
    memcpy(g.first, w.first, sizeof g.first);
    g.has_first = true;
  }
  g.ix[1].info = w.ix[1].info;
  g.slot_seen = w.slot_seen;
  if (g.dat_ok) check_secondary_complete(g, 1);
  return true;
}

}  // namespace

int32_t verify_indexed_file_summary(const char* dir, const char* name, verify_report_fn report, void* ctx,
                                    verify_summary* out) {
  State& g = g_main;
  start(g, dir, name, report, ctx, Mode::check);
  if (open_all(g)) {
    check_primary_part(g);
    for (int k = 1; k < g.n_index; ++k) check_secondary(g, k);
  }
  close_all(g);
  summarize(g, out);
  return g.problems;
}

int32_t verify_indexed_file_first(const char* dir, const char* name, verify_report_fn report, void* ctx,
                                  verify_summary* out) {
  State& g = g_main;
  State& w = g_noted;
  start(g, dir, name, report, ctx, Mode::check);
  g.first_only = true;
  g_last_apart = VerifyApart::no;
  if (open_all(g)) {
    // The serial order, with the records read on the second thread from
    // after the free chain (the last of the caller's reads of the data file)
    // until their judgement, and the first secondary index walked in the
    // meantime with its entries noted for a judgement after the records'.
    // A large file has the noted walk on a third thread beside the primary
    // walk: the two walks read different index files into different rooms.
    // Whoever is done with its walk reads a share of what is left of the
    // data file.
    if (g.dat_ok) walk_free_chain(g);
    const bool apart = gather_apart_started(g);
    const bool noted = apart && note_secondary_ready(g, w);
    if (noted && g.dat.next_new >= g_walks_apart_from)
      g_noted_thread = host_thread_start(noted_walk_apart, &w, g_noted_stack, sizeof g_noted_stack);
    check_index(g, 0);
    if (noted && g_noted_thread < 0) noted_walk(&w);
    if (apart) gather_records(g_gather, 2);
    if (g_noted_thread >= 0) {
      host_thread_join(g_noted_thread);
      g_noted_thread = -1;
    }
    if (apart) {
      host_thread_join(g_gather_thread);
      g_gather_thread = -1;
    }
    if (g.dat_ok && !(apart && judge_gathered_records(g, g_gather))) check_primary_records(g);
    finish_primary(g);
    for (int k = 1; k < g.n_index; ++k) {
      if (k == 1 && noted) {
        const bool taken = take_noted_walk(g, w);
        g_last_apart = taken ? VerifyApart::taken : VerifyApart::walked_again;
        if (taken) continue;
      }
      check_secondary(g, k);
    }
  }
  close_all(g);
  summarize(g, out);
  if (g.has_first) report(ctx, g.first);
  return g.problems;
}

uint32_t verify_apart_from(uint32_t slots) {
  const uint32_t before = g_apart_from;
  g_apart_from = slots;
  return before;
}

uint32_t verify_walks_apart_from(uint32_t slots) {
  const uint32_t before = g_walks_apart_from;
  g_walks_apart_from = slots;
  return before;
}

VerifyApart verify_last_apart() { return g_last_apart; }

int32_t verify_indexed_file(const char* dir, const char* name, verify_report_fn report, void* ctx) {
  return verify_indexed_file_summary(dir, name, report, ctx, nullptr);
}

int32_t verify_walk_index(const char* dir, const char* name, int16_t keyno, verify_entry_fn entry,
                          verify_report_fn report, void* ctx) {
  State& g = g_main;
  start(g, dir, name, report, ctx, Mode::visit);
  g.user_fn = entry;
  if (open_all(g)) {
    if (keyno < 0 || keyno >= g.n_index) {
      problem(g, "%s: the file has no index %d", g.ix[0].label, keyno);
    } else if (g.ix[keyno].walkable && entry != nullptr) {
      walk_tree(g, keyno);
      visit_flush(g);
    }
  }
  close_all(g);
  return g.problems;
}

}  // namespace isam
