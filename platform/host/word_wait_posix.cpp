// The wait on a word on a POSIX host without the futex: one lock and one
// condition for every word, as only a couple of threads ever wait.
#include <pthread.h>

#include "platform/host/host_thread.h"

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;

}  // namespace

void host_word_wait(const std::atomic<uint32_t>& word, uint32_t seen) {
  // The word is looked at under the lock the waker takes after changing it:
  // a change cannot fall between the look and the wait.
  pthread_mutex_lock(&g_lock);
  if (word.load() == seen) pthread_cond_wait(&g_changed, &g_lock);
  pthread_mutex_unlock(&g_lock);
}

void host_word_wake(std::atomic<uint32_t>&) {
  pthread_mutex_lock(&g_lock);
  pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&g_lock);
}
