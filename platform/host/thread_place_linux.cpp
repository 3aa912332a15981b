// Where a new thread first runs, on Linux: its processors set to the
// program's own less the caller's, and given back by the thread itself.
#include <sched.h>

#include "platform/host/thread_place.h"

namespace {

cpu_set_t g_allowed;        // the processors the program may run on
bool g_narrowed = false;    // a thread was started on fewer of them

}  // namespace

void thread_start_elsewhere(pthread_attr_t* attr) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  const int here = sched_getcpu();
  if (here < 0 || !CPU_ISSET(here, &allowed)) return;
  cpu_set_t others = allowed;
  CPU_CLR(here, &others);
  if (pthread_attr_setaffinity_np(attr, sizeof others, &others) != 0) return;
  g_allowed = allowed;
  g_narrowed = true;
}

void thread_run_anywhere() {
  if (g_narrowed) (void)pthread_setaffinity_np(pthread_self(), sizeof g_allowed, &g_allowed);
}
