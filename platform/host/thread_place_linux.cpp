// Where a new thread first runs, on Linux: its processors set to the
// program's own less the caller's, and given back by the thread itself.
#include <sched.h>

#include <atomic>

#include "platform/host/thread_place.h"

namespace {

// The processors the program may run on, written once by the first start
// that narrows a thread (the helper and the reader may start threads at the
// same time) and read by every narrowed thread once it is marked ready.
cpu_set_t g_allowed;
enum : int { NONE, WRITING, READY };
std::atomic<int> g_allowed_state{NONE};

}  // namespace

void thread_start_elsewhere(pthread_attr_t* attr) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  const int here = sched_getcpu();
  if (here < 0 || !CPU_ISSET(here, &allowed)) return;
  cpu_set_t others = allowed;
  CPU_CLR(here, &others);
  int expected = NONE;
  if (g_allowed_state.compare_exchange_strong(expected, WRITING, std::memory_order_acq_rel)) {
    g_allowed = allowed;
    g_allowed_state.store(READY, std::memory_order_release);
  } else if (expected != READY) {
    return;  // another start is writing the set: this thread starts anywhere
  }
  (void)pthread_attr_setaffinity_np(attr, sizeof others, &others);
}

void thread_run_anywhere() {
  if (g_allowed_state.load(std::memory_order_acquire) == READY)
    (void)pthread_setaffinity_np(pthread_self(), sizeof g_allowed, &g_allowed);
}
