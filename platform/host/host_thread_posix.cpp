// The program's own threads on a POSIX host: pthreads on the caller's
// static stacks, every signal blocked in them.
#include <pthread.h>
#include <signal.h>

#include "platform/host/host_thread.h"
#include "platform/host/thread_place.h"

namespace {

struct Started {
  pthread_t thread;
  bool used;
  void (*fn)(void*);
  void* arg;
};
Started g_threads[HOST_THREADS_MOST];

void* thread_main(void* slot) {
  thread_run_anywhere();
  Started& s = *static_cast<Started*>(slot);
  s.fn(s.arg);
  return nullptr;
}

}  // namespace

int host_thread_start(void (*fn)(void*), void* arg, void* stack, size_t bytes) {
  int id = 0;
  while (id < HOST_THREADS_MOST && g_threads[id].used) ++id;
  if (id == HOST_THREADS_MOST) return -1;
  Started& s = g_threads[id];
  s.fn = fn;
  s.arg = arg;
  // The mask is inherited: the thread starts with every signal blocked, and
  // the caller's own mask comes back at once.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, bytes);
  // Each such thread works beside the caller at once: started on the
  // caller's processor it may take it from the caller until it first waits
  // (a millisecond and more for the old file's reader filling its ring).
  thread_start_elsewhere(&attr);
  s.used = pthread_create(&s.thread, &attr, thread_main, &s) == 0;
  if (!s.used) {
    // The processors asked for may have changed meanwhile: anywhere will do.
    pthread_attr_destroy(&attr);
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, bytes);
    s.used = pthread_create(&s.thread, &attr, thread_main, &s) == 0;
  }
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return s.used ? id : -1;
}

void host_thread_join(int id) {
  if (id < 0 || id >= HOST_THREADS_MOST || !g_threads[id].used) return;
  pthread_join(g_threads[id].thread, nullptr);
  g_threads[id].used = false;
}
