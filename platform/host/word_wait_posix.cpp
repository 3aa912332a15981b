// The wait on a word on a POSIX host without the futex: one lock and one
// condition for every word, as only a few threads ever wait.
#include <pthread.h>

#include "platform/host/host_thread.h"

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;

// A forked copy has none of the threads that wait: the lock is held across
// the fork, so that it is not copied held by a thread the copy lacks, and
// the copy's condition is made anew, as the one copied counts the
// original's waiters, for whom a wake would wait.
void before_fork() { pthread_mutex_lock(&g_lock); }
void after_fork_parent() { pthread_mutex_unlock(&g_lock); }
void after_fork_child() {
  pthread_cond_init(&g_changed, nullptr);
  pthread_mutex_unlock(&g_lock);
}

pthread_once_t g_fork_handled = PTHREAD_ONCE_INIT;
void handle_forks() { (void)pthread_atfork(before_fork, after_fork_parent, after_fork_child); }

}  // namespace

void host_word_wait(const std::atomic<uint32_t>& word, uint32_t seen) {
  pthread_once(&g_fork_handled, handle_forks);
  // The word is looked at under the lock the waker takes after changing it:
  // a change cannot fall between the look and the wait.
  pthread_mutex_lock(&g_lock);
  if (word.load() == seen) pthread_cond_wait(&g_changed, &g_lock);
  pthread_mutex_unlock(&g_lock);
}

void host_word_wake(std::atomic<uint32_t>&) {
  pthread_once(&g_fork_handled, handle_forks);
  pthread_mutex_lock(&g_lock);
  pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&g_lock);
}
