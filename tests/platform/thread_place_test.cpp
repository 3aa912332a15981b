// Where a new thread first runs: away from the processor of the thread that
// starts it, and then wherever the program may run.
#include "platform/host/thread_place.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

namespace {

struct Seen {
  cpu_set_t first;  // the thread's processors as it starts
  cpu_set_t after;  // once it has called thread_run_anywhere
};

void* note_places(void* arg) {
  Seen& seen = *static_cast<Seen*>(arg);
  sched_getaffinity(0, sizeof seen.first, &seen.first);
  thread_run_anywhere();
  sched_getaffinity(0, sizeof seen.after, &seen.after);
  return nullptr;
}

TEST(ThreadPlace, ANewThreadStartsOffTheCallersProcessorAndThenRunsAnywhere) {
#ifdef KV_POSIX_FALLBACK
  GTEST_SKIP() << "the POSIX stand-in leaves the placing to the host";
#endif
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: there is nowhere else";
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  thread_start_elsewhere(&attr);
  Seen seen{};
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, note_places, &seen), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(t, nullptr), 0);

  cpu_set_t common;
  CPU_AND(&common, &seen.first, &allowed);
  EXPECT_EQ(CPU_COUNT(&seen.first), CPU_COUNT(&allowed) - 1) << "all the program's processors but one";
  EXPECT_TRUE(CPU_EQUAL(&common, &seen.first)) << "none the program may not run on";
  EXPECT_TRUE(CPU_EQUAL(&seen.after, &allowed)) << "then every one it may";

  // The caller itself is left where it may run.
  cpu_set_t still;
  ASSERT_EQ(sched_getaffinity(0, sizeof still, &still), 0);
  EXPECT_TRUE(CPU_EQUAL(&still, &allowed));
}

}  // namespace
