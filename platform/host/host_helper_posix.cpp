// The helper thread on a POSIX host: fdatasync of a duplicated descriptor,
// the host told to drop the pages of a file opened for reading (fd_extras.h);
// and the flushes made at the same time, a short-lived thread each.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/host/fd_extras.h"
#include "platform/host/host_helper.h"

namespace {

constexpr int DROPS = 8;                 // paths waiting to have their pages dropped
constexpr size_t HELPER_STACK = 65536;   // it calls the host and little else

struct Helper {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // a job came, or the end is asked for
  pthread_t thread{};
  bool running = false;
  bool ending = false;
  int flushes = 0;  // flushes waiting, oldest first
  int flush_of[FLUSHES_WAITING]{};  // the caller's descriptor each was asked for
  int flush_fd[FLUSHES_WAITING]{};  // the helper's duplicate of it
  int drops = 0;
  char drop[DROPS][HOST_PATH_MAX]{};
};

Helper g_helper;
char g_dropping[HOST_PATH_MAX];  // the helper's own copy of the path it works on

void drop_pages(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  fd_drop_pages(fd);
  close(fd);
}

void* helper_main(void*) {
  Helper& h = g_helper;
  pthread_mutex_lock(&h.lock);
  for (;;) {
    if (h.drops > 0) {
      --h.drops;
      std::memcpy(g_dropping, h.drop[h.drops], sizeof g_dropping);
      pthread_mutex_unlock(&h.lock);
      drop_pages(g_dropping);
      pthread_mutex_lock(&h.lock);
      continue;
    }
    if (h.flushes > 0) {
      const int fd = h.flush_fd[0];
      --h.flushes;
      std::memmove(h.flush_of, h.flush_of + 1, sizeof h.flush_of[0] * size_t(h.flushes));
      std::memmove(h.flush_fd, h.flush_fd + 1, sizeof h.flush_fd[0] * size_t(h.flushes));
      pthread_mutex_unlock(&h.lock);
      (void)fdatasync(fd);
      close(fd);
      pthread_mutex_lock(&h.lock);
      continue;
    }
    if (h.ending) break;
    pthread_cond_wait(&h.wake, &h.lock);
  }
  pthread_mutex_unlock(&h.lock);
  return nullptr;
}

// A forked copy has no helper thread: it starts with none and nothing
// waiting. The lock is held across the fork so that no half-made change is
// copied; the copy's condition is made anew, as the one copied may count the
// original's helper among its waiters.
void before_fork() { pthread_mutex_lock(&g_helper.lock); }
void after_fork_parent() { pthread_mutex_unlock(&g_helper.lock); }
void after_fork_child() {
  Helper& h = g_helper;
  for (int i = 0; i < h.flushes; ++i) close(h.flush_fd[i]);
  h.flushes = 0;
  h.drops = 0;
  h.running = false;
  h.ending = false;
  pthread_cond_init(&h.wake, nullptr);
  pthread_mutex_unlock(&h.lock);
}

// Starts the thread unless it runs; called with the lock held. Every signal
// is blocked in it, so that the program's handlers run on its own thread.
bool start_locked() {
  Helper& h = g_helper;
  if (h.running) return true;
  static bool fork_handled = false;
  if (!fork_handled) fork_handled = pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;
  if (!fork_handled) return false;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, HELPER_STACK);
  h.ending = false;
  h.running = pthread_create(&h.thread, &attr, helper_main, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return h.running;
}

// The threads of host_sync_all run on stacks of static storage: a flush
// calls the host and nothing else.
constexpr size_t SYNC_STACK = 65536;
struct SyncJob {
  HostFile file;
  bool ok;
};
alignas(4096) unsigned char g_sync_stack[HOST_SYNC_MOST - 1][SYNC_STACK];
SyncJob g_sync_job[HOST_SYNC_MOST];

void* sync_main(void* job) {
  SyncJob& j = *static_cast<SyncJob*>(job);
  j.ok = host_sync(j.file);
  return nullptr;
}

}  // namespace

void host_sync_all(const HostFile* files, int n, bool* ok) {
  if (n > HOST_SYNC_MOST) n = HOST_SYNC_MOST;
  pthread_t thread[HOST_SYNC_MOST - 1];
  bool started[HOST_SYNC_MOST - 1] = {};
  // The threads block every signal, so that the program's handlers run on
  // its own thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (int i = 1; i < n; ++i) {
    g_sync_job[i] = {files[i], false};
    if (files[i] == HOST_NO_FILE) continue;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, g_sync_stack[i - 1], SYNC_STACK);
    started[i - 1] = pthread_create(&thread[i - 1], &attr, sync_main, &g_sync_job[i]) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // A thread that could not be had leaves its flush to the caller.
  for (int i = 0; i < n; ++i) {
    if (i > 0 && started[i - 1]) continue;
    g_sync_job[i] = {files[i], files[i] != HOST_NO_FILE && host_sync(files[i])};
  }
  for (int i = 1; i < n; ++i)
    if (started[i - 1]) pthread_join(thread[i - 1], nullptr);
  for (int i = 0; i < n; ++i) ok[i] = g_sync_job[i].ok;
}

bool host_flush_behind(HostFile f) {
  Helper& h = g_helper;
  const int of = static_cast<int>(f);
  pthread_mutex_lock(&h.lock);
  bool taken = false;
  for (int i = 0; i < h.flushes && !taken; ++i) taken = h.flush_of[i] == of;
  if (!taken && h.flushes < FLUSHES_WAITING && !h.ending && start_locked()) {
    const int fd = fcntl(of, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
      h.flush_of[h.flushes] = of;
      h.flush_fd[h.flushes] = fd;
      ++h.flushes;
      taken = true;
      pthread_cond_signal(&h.wake);
    }
  }
  pthread_mutex_unlock(&h.lock);
  return taken;
}

void host_drop_cached(const char* path) {
  Helper& h = g_helper;
  const size_t n = std::strlen(path);
  pthread_mutex_lock(&h.lock);
  if (n < HOST_PATH_MAX && h.drops < DROPS && !h.ending && start_locked()) {
    std::memcpy(h.drop[h.drops++], path, n + 1);
    pthread_cond_signal(&h.wake);
  }
  pthread_mutex_unlock(&h.lock);
}

void host_helper_end() {
  Helper& h = g_helper;
  pthread_mutex_lock(&h.lock);
  if (!h.running) {
    pthread_mutex_unlock(&h.lock);
    return;
  }
  h.ending = true;
  pthread_cond_signal(&h.wake);
  pthread_mutex_unlock(&h.lock);
  pthread_join(h.thread, nullptr);
  pthread_mutex_lock(&h.lock);
  h.running = false;
  h.ending = false;
  pthread_mutex_unlock(&h.lock);
}
