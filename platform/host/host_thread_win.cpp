// The program's own threads on Windows: CreateThread with a stack of the
// size asked for (the caller's static stack stays unused: Windows places a
// thread's stack itself), and the wait on a word through one lock and one
// condition, as only a couple of threads ever wait. Console events come on
// a thread of their own there, so no signal needs holding.
#include <windows.h>

#include "platform/host/host_thread.h"

namespace {

struct Started {
  HANDLE thread;
  void (*fn)(void*);
  void* arg;
};
Started g_threads[HOST_THREADS_MOST];

SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_changed = CONDITION_VARIABLE_INIT;

DWORD WINAPI thread_main(LPVOID slot) {
  Started& s = *static_cast<Started*>(slot);
  s.fn(s.arg);
  return 0;
}

}  // namespace

int host_thread_start(void (*fn)(void*), void* arg, void*, size_t bytes) {
  int id = 0;
  while (id < HOST_THREADS_MOST && g_threads[id].thread != nullptr) ++id;
  if (id == HOST_THREADS_MOST) return -1;
  Started& s = g_threads[id];
  s.fn = fn;
  s.arg = arg;
  s.thread = CreateThread(nullptr, bytes, thread_main, &s, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return s.thread != nullptr ? id : -1;
}

void host_thread_join(int id) {
  if (id < 0 || id >= HOST_THREADS_MOST || g_threads[id].thread == nullptr) return;
  WaitForSingleObject(g_threads[id].thread, INFINITE);
  CloseHandle(g_threads[id].thread);
  g_threads[id].thread = nullptr;
}

void host_word_wait(const std::atomic<uint32_t>& word, uint32_t seen) {
  AcquireSRWLockExclusive(&g_lock);
  if (word.load() == seen) SleepConditionVariableSRW(&g_changed, &g_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&g_lock);
}

void host_word_wake(std::atomic<uint32_t>&) {
  AcquireSRWLockExclusive(&g_lock);
  WakeAllConditionVariable(&g_changed);
  ReleaseSRWLockExclusive(&g_lock);
}
