// The helper thread on a POSIX host: fdatasync of a duplicated descriptor,
// the host told to drop the pages of a file opened for reading (fd_extras.h);
// and the flushes and removals made at the same time, by a few threads
// started once and kept waiting for the next batch.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/host/fd_extras.h"
#include "platform/host/host_helper.h"
#include "platform/host/host_thread.h"
#include "platform/host/thread_place.h"

namespace {

constexpr int DROPS = 8;                 // paths waiting to have their pages dropped
constexpr int STARTS = 8;                // paths waiting to have their writing started
constexpr size_t HELPER_STACK = 65536;   // it calls the host and little else

struct Helper {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // a job came, or the end is asked for
  pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // the job in hand is done
  pthread_t thread{};
  bool running = false;
  bool ending = false;
  bool busy = false;  // a job is in hand, outside the lock
  bool looping = false;  // the thread has come to its loop
  int flushes = 0;  // flushes waiting, oldest first
  int flush_of[FLUSHES_WAITING]{};  // the caller's descriptor each was asked for
  int flush_fd[FLUSHES_WAITING]{};  // the helper's duplicate of it
  int drops = 0;
  char drop[DROPS][HOST_PATH_MAX]{};
  int workers_wanted = 0;  // flushing threads to start before the next batch
  int starts = 0;  // paths whose data is to be sent to the disk, not waited for
  char start[STARTS][HOST_PATH_MAX]{};
};

Helper g_helper;
char g_dropping[HOST_PATH_MAX];  // the helper's own copy of the path it works on

// Does `op` on the file at `path`, on a descriptor of its own opened for
// reading (a link at the name is not followed; a file gone is left alone).
void on_path(const char* path, void (*op)(int fd)) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  op(fd);
  close(fd);
}

// Sends the file's data to the disk without waiting for it.
void start_writing(int fd) { fd_start_writeback(fd, 0, 0); }

void drop_pages(int fd) { fd_drop_pages(fd); }

// Runs one job with the lock let go and the helper marked busy meanwhile,
// so that a wait for it to be idle waits for the job too.
template <typename Job>
void outside_lock(Helper& h, Job job) {
  h.busy = true;
  pthread_mutex_unlock(&h.lock);
  job();
  pthread_mutex_lock(&h.lock);
  h.busy = false;
  pthread_cond_broadcast(&h.idle);
}

void start_workers_for(int want);

void* helper_main(void*) {
  thread_run_anywhere();
  Helper& h = g_helper;
  pthread_mutex_lock(&h.lock);
  h.looping = true;
  pthread_cond_broadcast(&h.idle);
  for (;;) {
    // First, as the batch they are for may come soon after: each start costs
    // the caller tens of microseconds that it no longer pays where it waits.
    if (h.workers_wanted > 0) {
      const int want = h.workers_wanted;
      h.workers_wanted = 0;
      outside_lock(h, [want] { start_workers_for(want); });
      continue;
    }
    // Before the drops: the disk should have the bytes before the flushes
    // that wait for them.
    if (h.starts > 0) {
      --h.starts;
      std::memcpy(g_dropping, h.start[h.starts], sizeof g_dropping);
      outside_lock(h, [] { on_path(g_dropping, start_writing); });
      continue;
    }
    if (h.drops > 0) {
      --h.drops;
      std::memcpy(g_dropping, h.drop[h.drops], sizeof g_dropping);
      outside_lock(h, [] { on_path(g_dropping, drop_pages); });
      continue;
    }
    if (h.flushes > 0) {
      const int fd = h.flush_fd[0];
      --h.flushes;
      std::memmove(h.flush_of, h.flush_of + 1, sizeof h.flush_of[0] * size_t(h.flushes));
      std::memmove(h.flush_fd, h.flush_fd + 1, sizeof h.flush_fd[0] * size_t(h.flushes));
      outside_lock(h, [fd] {
        (void)fdatasync(fd);
        close(fd);
      });
      continue;
    }
    if (h.ending) break;
    pthread_cond_wait(&h.wake, &h.lock);
  }
  pthread_mutex_unlock(&h.lock);
  return nullptr;
}

// The batches of host_sync_all, host_remove_all and host_release_held: up
// to SYNC_WORKERS threads, started as a batch first needs them and then
// kept, take the jobs of a batch from one table, and the caller takes its
// share with them. Enough of them that the move's batch (five work files,
// the marker and the directory) is taken all at once: each job mostly waits
// for the disk. Their stacks are static storage: a job calls the host and
// nothing else.
constexpr int SYNC_WORKERS = 6;
constexpr size_t SYNC_STACK = 65536;
constexpr int POOL_JOBS = HOST_SYNC_MOST + 1;  // a batch's files and its directory
enum class Job : unsigned char { sync, sync_dir, remove, release };
struct SyncPool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // one batch at a time, and the threads' starts
  int workers = 0;  // threads started
  // A thread just started counts itself in under a lock of its own, not the
  // batch's, so that it can join a batch that runs already.
  pthread_mutex_t ready_lock = PTHREAD_MUTEX_INITIALIZER;
  int looping = 0;  // of the threads started, those come to their loop
  pthread_cond_t ready = PTHREAD_COND_INITIALIZER;  // one more came to its loop
  // The batch in one word, its number << 16 | its jobs << 8 | the first of
  // them no one has taken: a thread takes a job by moving the last part on
  // in one exchange, which fails for a batch that ended meanwhile, so no job
  // is taken twice or from a batch that is not the one it looked at. The
  // threads sleep on the word while it has nothing to take; a new batch
  // changes it and wakes them all with one call, and no lock is handed from
  // one to the next as they start.
  std::atomic<uint32_t> batch{0};
  std::atomic<uint32_t> left{0};  // jobs of the batch not yet done; the caller sleeps on it
  Job job[POOL_JOBS]{};
  HostFile file[POOL_JOBS]{};     // what a sync flushes
  const char* path[POOL_JOBS]{};  // what a sync_dir flushes or a remove removes
  uint32_t offset[POOL_JOBS]{};   // what a release gives back of its file
  uint32_t n_bytes[POOL_JOBS]{};
  bool ok[POOL_JOBS]{};
};
static_assert(POOL_JOBS < 256, "a batch's jobs are counted in a byte of its word");
SyncPool g_pool;
alignas(4096) unsigned char g_sync_stack[SYNC_WORKERS][SYNC_STACK];

// The give-backs waiting for host_release_held, each on a descriptor of its
// own, so that the file it came from may close meanwhile.
struct HeldRelease {
  int fd;
  uint32_t offset;
  uint32_t n;
};
HeldRelease g_held[HOST_SYNC_MOST];
int g_n_held = 0;


// One job of a batch; errno is the host's per thread, and a refusal's reason
// is the caller's to ask again for.
bool do_job(Job job, HostFile f, const char* path, uint32_t offset, uint32_t n) {
  switch (job) {
    case Job::sync: return f != HOST_NO_FILE && host_sync(f);
    case Job::sync_dir: return path != nullptr && host_sync_dir(path);
    case Job::remove: return path != nullptr && unlink(path) == 0;
    case Job::release: host_release_reserve(f, offset, n); return true;
  }
  return false;
}

// Does the batch's jobs not yet taken, one at a time. Returns the batch's
// word as it was when nothing was left to take.
uint32_t take_jobs() {
  SyncPool& p = g_pool;
  uint32_t word = p.batch.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t jobs = (word >> 8) & 0xFF, i = word & 0xFF;
    if (i >= jobs) return word;
    if (!p.batch.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    p.ok[i] = do_job(p.job[i], p.file[i], p.path[i], p.offset[i], p.n_bytes[i]);
    if (p.left.fetch_sub(1, std::memory_order_acq_rel) == 1) host_word_wake(p.left);
    word = p.batch.load(std::memory_order_acquire);
  }
}

void* sync_main(void*) {
  SyncPool& p = g_pool;
  pthread_mutex_lock(&p.ready_lock);
  ++p.looping;
  pthread_cond_broadcast(&p.ready);
  pthread_mutex_unlock(&p.ready_lock);
  for (;;) host_word_wait(p.batch, take_jobs());
  return nullptr;
}

// A forked copy has no helper thread and no flushing threads: it starts
// with none and nothing waiting. The locks are held across the fork so that
// no half-made change is copied, and the fork waits for each thread just
// started to come to its loop and for the job the helper has in hand: a
// runtime beneath (a sanitizer's allocator setting a new thread up, for one)
// may hold a lock of its own there that no thread of the copy would ever let
// go. The copy's conditions are made anew, as those copied may count the
// original's threads among their waiters.
void before_fork() {
  Helper& h = g_helper;
  pthread_mutex_lock(&h.lock);
  while (h.running && (!h.looping || h.busy)) pthread_cond_wait(&h.idle, &h.lock);
  SyncPool& p = g_pool;
  pthread_mutex_lock(&p.lock);
  pthread_mutex_lock(&p.ready_lock);
  while (p.looping < p.workers) pthread_cond_wait(&p.ready, &p.ready_lock);
}
void after_fork_parent() {
  pthread_mutex_unlock(&g_pool.ready_lock);
  pthread_mutex_unlock(&g_pool.lock);
  pthread_mutex_unlock(&g_helper.lock);
}
void after_fork_child() {
  // The give-backs held are the parent's: the copy closes its descriptors.
  for (int i = 0; i < g_n_held; ++i) close(g_held[i].fd);
  g_n_held = 0;
  Helper& h = g_helper;
  for (int i = 0; i < h.flushes; ++i) close(h.flush_fd[i]);
  h.flushes = 0;
  h.drops = 0;
  h.starts = 0;
  h.workers_wanted = 0;
  h.running = false;
  h.ending = false;
  h.busy = false;
  h.looping = false;
  pthread_cond_init(&h.wake, nullptr);
  pthread_cond_init(&h.idle, nullptr);
  SyncPool& p = g_pool;
  p.workers = p.looping = 0;
  p.batch.store(0);
  p.left.store(0);
  pthread_cond_init(&p.ready, nullptr);
  pthread_mutex_unlock(&p.ready_lock);
  pthread_mutex_unlock(&p.lock);
  pthread_mutex_unlock(&h.lock);
}

// Whether the fork handlers above are in place; they are put there once.
bool fork_handled() {
  static bool handled = false;
  if (!handled) handled = pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;
  return handled;
}

// Starts the thread unless it runs; called with the lock held. Every signal
// is blocked in it, so that the program's handlers run on its own thread.
bool start_locked() {
  Helper& h = g_helper;
  if (h.running) return true;
  if (!fork_handled()) return false;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, HELPER_STACK);
  // Its first work, the flushing threads' starts, is wanted soon: not
  // behind the caller on the caller's processor.
  thread_start_elsewhere(&attr);
  h.ending = false;
  h.looping = false;
  h.running = pthread_create(&h.thread, &attr, helper_main, nullptr) == 0;
  if (!h.running) {
    // The processors asked for may have changed meanwhile: anywhere will do.
    pthread_attr_destroy(&attr);
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, HELPER_STACK);
    h.running = pthread_create(&h.thread, &attr, helper_main, nullptr) == 0;
  }
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return h.running;
}

// Starts flushing threads until there are `want` (at most SYNC_WORKERS);
// called with the pool's lock held. Every signal is blocked in them, so that
// the program's handlers run on its own thread. One that cannot be had
// leaves its share to the others and the caller.
void start_workers_locked(int want) {
  SyncPool& p = g_pool;
  if (want > SYNC_WORKERS) want = SYNC_WORKERS;
  if (p.workers >= want || !fork_handled()) return;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  while (p.workers < want) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, g_sync_stack[p.workers], SYNC_STACK);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, sync_main, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (!started) break;
    pthread_detach(thread);
    ++p.workers;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Starts the flushing threads a batch of `jobs` jobs needs (the caller of
// the batch takes one job itself); on the helper, behind the program.
void start_workers_for(int jobs) {
  pthread_mutex_lock(&g_pool.lock);
  start_workers_locked(jobs - 1);
  pthread_mutex_unlock(&g_pool.lock);
}

}  // namespace

namespace {

// Runs the `n` jobs set in the pool's table on the workers and the caller,
// and waits for them all; called and returns with the pool's lock held.
void run_batch_locked(int n) {
  SyncPool& p = g_pool;
  for (int i = 0; i < n; ++i) p.ok[i] = false;
  start_workers_locked(n - 1);
  p.left.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
  const uint32_t number = (p.batch.load(std::memory_order_relaxed) >> 16) + 1;
  p.batch.store((number & 0xFFFF) << 16 | static_cast<uint32_t>(n) << 8, std::memory_order_release);
  if (n > 1 && p.workers > 0) host_word_wake(p.batch);
  take_jobs();
  for (uint32_t left; (left = p.left.load(std::memory_order_acquire)) != 0;) host_word_wait(p.left, left);
}

}  // namespace

void host_sync_all(const HostFile* files, int n, const char* dir, bool* ok) {
  if (n > HOST_SYNC_MOST) n = HOST_SYNC_MOST;
  SyncPool& p = g_pool;
  pthread_mutex_lock(&p.lock);
  int jobs = 0;
  // The directory's flush owes the files' nothing: it waits beside them.
  if (dir != nullptr) {
    p.job[jobs] = Job::sync_dir;
    p.file[jobs] = HOST_NO_FILE;
    p.path[jobs++] = dir;
  }
  for (int i = 0; i < n; ++i) {
    p.job[jobs] = Job::sync;
    p.file[jobs] = files[i];
    p.path[jobs++] = nullptr;
  }
  // Every file's bytes are sent to the disk before any flush waits, so that
  // the disk takes them together; the flushes then wait for little more
  // than the disk's own. (Even with a waiting thread for each flush, this
  // is the sooner: the disk starts on all the bytes while the threads wake.)
  for (int i = 0; i < n; ++i)
    if (files[i] != HOST_NO_FILE) fd_start_writeback(static_cast<int>(files[i]), 0, 0);
  run_batch_locked(jobs);
  const int first = dir != nullptr ? 1 : 0;
  for (int i = 0; i < n; ++i) ok[i] = p.ok[first + i];
  if (dir != nullptr) ok[n] = p.ok[0];
  pthread_mutex_unlock(&p.lock);
}

bool host_release_later(HostFile f, uint32_t offset, uint32_t n) {
  if (g_n_held >= HOST_SYNC_MOST) return false;
  const int fd = fcntl(static_cast<int>(f), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  g_held[g_n_held++] = HeldRelease{fd, offset, n};
  return true;
}

void host_release_held() {
  if (g_n_held == 0) return;
  SyncPool& p = g_pool;
  pthread_mutex_lock(&p.lock);
  for (int i = 0; i < g_n_held; ++i) {
    p.job[i] = Job::release;
    p.file[i] = static_cast<HostFile>(g_held[i].fd);
    p.path[i] = nullptr;
    p.offset[i] = g_held[i].offset;
    p.n_bytes[i] = g_held[i].n;
  }
  run_batch_locked(g_n_held);
  pthread_mutex_unlock(&p.lock);
  for (int i = 0; i < g_n_held; ++i) close(g_held[i].fd);
  g_n_held = 0;
}

void host_remove_all(const char* const* paths, int n, bool* ok) {
  if (n > HOST_SYNC_MOST) n = HOST_SYNC_MOST;
  SyncPool& p = g_pool;
  pthread_mutex_lock(&p.lock);
  for (int i = 0; i < n; ++i) {
    p.job[i] = Job::remove;
    p.file[i] = HOST_NO_FILE;
    p.path[i] = paths[i];
  }
  run_batch_locked(n);
  for (int i = 0; i < n; ++i) ok[i] = p.ok[i];
  pthread_mutex_unlock(&p.lock);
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

void host_start_writing(const char* path) {
  Helper& h = g_helper;
  const size_t n = std::strlen(path);
  pthread_mutex_lock(&h.lock);
  if (n < HOST_PATH_MAX && h.starts < STARTS && !h.ending && start_locked()) {
    std::memcpy(h.start[h.starts++], path, n + 1);
    pthread_cond_signal(&h.wake);
  }
  pthread_mutex_unlock(&h.lock);
}

void host_prepare_batch(int jobs) {
  if (jobs > POOL_JOBS) jobs = POOL_JOBS;
  Helper& h = g_helper;
  pthread_mutex_lock(&h.lock);
  if (jobs > h.workers_wanted && !h.ending && start_locked()) {
    h.workers_wanted = jobs;
    pthread_cond_signal(&h.wake);
  }
  pthread_mutex_unlock(&h.lock);
}

void host_helper_wait_idle() {
  Helper& h = g_helper;
  pthread_mutex_lock(&h.lock);
  while (h.running &&
         (!h.looping || h.busy || h.workers_wanted > 0 || h.flushes > 0 || h.drops > 0 || h.starts > 0))
    pthread_cond_wait(&h.idle, &h.lock);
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
