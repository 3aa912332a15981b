// The handle table and the failed writes of each handle and of the watched
// run. The slots are static: nothing is allocated while a program runs.
#include "platform/dos/dos_handles.h"

#include <atomic>

namespace {

DosHandle g_handles[DOS_MAX_HANDLES];

DosWrites* g_run = nullptr;  // the caller's record of the work under way

// Steps of the layer so far; facts of step 0 are never fresh. The old
// account file's reader thread and the verifier's second thread count their
// reads here too, while the main thread moves bytes of other files: a count
// alone, so relaxed.
std::atomic<uint64_t> g_step{1};

}  // namespace

int16_t handle_take(HostFile file, bool writable, const HostFacts& facts) {
  for (int i = 0; i < DOS_MAX_HANDLES; ++i) {
    if (!g_handles[i].used) {
      const bool known = facts.size >= 0 && facts.stamp >= 0;
      g_handles[i] = DosHandle{true, writable, false, 0, file, DosWrites{0, 0}, facts, known ? g_step.load(std::memory_order_relaxed) : 0};
      return static_cast<int16_t>(i);
    }
  }
  return -1;
}

void handle_step() { g_step.fetch_add(1, std::memory_order_relaxed); }

bool handle_fresh_facts(const DosHandle& h, HostFacts* facts) {
  if (h.looked != g_step.load(std::memory_order_relaxed)) return false;
  *facts = h.facts;
  return true;
}

void handle_keep_facts(DosHandle& h, const HostFacts& facts) {
  h.facts = facts;
  h.looked = facts.size >= 0 && facts.stamp >= 0 ? g_step.load(std::memory_order_relaxed) : 0;
}

DosHandle* handle_slot(int16_t handle) {
  if (handle < 0 || handle >= DOS_MAX_HANDLES || !g_handles[handle].used) return nullptr;
  return &g_handles[handle];
}

HostFile handle_file(int16_t handle) {
  const DosHandle* h = handle_slot(handle);
  return h == nullptr ? HOST_NO_FILE : h->file;
}

void handle_release(int16_t handle) {
  if (DosHandle* h = handle_slot(handle)) h->used = false;
}

void handle_note_failed_write(int16_t handle, bool full) {
  if (DosHandle* h = handle_slot(handle)) {
    ++h->writes.failed;
    if (full) ++h->writes.full;
  }
  if (g_run != nullptr) {
    ++g_run->failed;
    if (full) ++g_run->full;
  }
}

void handle_note_full_close() {
  if (g_run != nullptr) ++g_run->full;
}

DosWrites dos_handle_writes(int16_t handle) {
  const DosHandle* h = handle_slot(handle);
  return h == nullptr ? DosWrites{0, 0} : h->writes;
}

DosWrites* dos_watch_writes(DosWrites* run) {
  DosWrites* before = g_run;
  if (run != nullptr) *run = DosWrites{0, 0};
  g_run = run;
  return before;
}
