// The work thread on a POSIX host: a POSIX thread on a static stack,
// joined when the caller waits.
#include <pthread.h>
#include <signal.h>

#include "platform/host/host_thread.h"

namespace {

// The verifier's reading calls no deeper than the file layer; the rest is
// room for the thread's own storage, which the host puts at the stack's top
// (ThreadSanitizer's takes some 900 KiB of it). Pages never touched cost
// nothing.
constexpr size_t WORK_STACK = 1024 * 1024;
alignas(4096) unsigned char g_work_stack[WORK_STACK];

struct Work {
  bool running;
  pthread_t thread;
  HostWorkFn fn;
  void* arg;
};
Work g_work;

void* work_main(void*) {
  g_work.fn(g_work.arg);
  return nullptr;
}

}  // namespace

bool host_work_start(HostWorkFn fn, void* arg) {
  Work& w = g_work;
  if (w.running) return false;
  w.fn = fn;
  w.arg = arg;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstack(&attr, g_work_stack, WORK_STACK) == 0 &&
              pthread_create(&w.thread, &attr, work_main, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  w.running = started;
  return started;
}

void host_work_wait() {
  Work& w = g_work;
  if (!w.running) return;
  pthread_join(w.thread, nullptr);
  w.running = false;
}
