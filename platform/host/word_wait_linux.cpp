// The wait on a word on Linux: the futex, private to the process.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "platform/host/host_thread.h"

void host_word_wait(const std::atomic<uint32_t>& word, uint32_t seen) {
  // The kernel compares the word with `seen` as it puts the thread to sleep:
  // a change made before then returns at once (EAGAIN), one made after wakes it.
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void host_word_wake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
