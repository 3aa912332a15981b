// Copies out of a file's mapped view on a POSIX host. A file another process
// shortens under the view leaves its pages past the new end unbacked, and
// touching one raises SIGBUS: inside a guarded copy on this thread that
// fault is turned into a failed copy; any other SIGBUS goes where it went
// before (by default it ends the program).
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>

#include "platform/host/host_file.h"

namespace {

struct Guard {
  sigjmp_buf back;
  volatile sig_atomic_t on;  // a guarded copy is under way on this thread
  bool ready;                // SIGBUS reaches this thread's handler
};
thread_local Guard g_guard;

struct sigaction g_before;  // the handler that was there first
std::atomic<int> g_installed{0};

void on_bus(int sig, siginfo_t* info, void* context) {
  Guard& g = g_guard;
  // A fault (not a signal someone sent) inside the guarded copy.
  if (g.on != 0 && info != nullptr && info->si_code > 0) {
    g.on = 0;
    siglongjmp(g.back, 1);
  }
  if ((g_before.sa_flags & SA_SIGINFO) != 0 && g_before.sa_sigaction != nullptr) {
    g_before.sa_sigaction(sig, info, context);
    return;
  }
  if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN) {
    g_before.sa_handler(sig);
    return;
  }
  // The default: a fault comes back on return and ends the program with it;
  // one that was sent is sent again.
  signal(SIGBUS, SIG_DFL);
  if (info == nullptr || info->si_code <= 0) raise(SIGBUS);
}

// The handler, once for the program; and SIGBUS let through on this thread,
// since a fault the thread blocks ends the program without a handler (the
// program's threads start with every signal blocked).
void make_ready(Guard& g) {
  int expected = 0;
  if (g_installed.compare_exchange_strong(expected, 1)) {
    struct sigaction sa{};
    sa.sa_sigaction = on_bus;
    sigemptyset(&sa.sa_mask);
    // Not blocked inside the handler: the jump out leaves the mask as the
    // copy found it, with no call to restore it.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGBUS, &sa, &g_before);
    g_installed.store(2);
  }
  while (g_installed.load() != 2) {
  }
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  g.ready = true;
}

}  // namespace

bool host_view_copy(void* dst, const void* src, size_t n) {
  Guard& g = g_guard;
  if (!g.ready) make_ready(g);
  if (sigsetjmp(g.back, 0) != 0) return false;
  g.on = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g.on = 0;
  return true;
}
