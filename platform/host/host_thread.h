// Threads of the program's own work beside the helper's (host_helper.h):
// started on a stack the caller keeps in static storage, with every signal
// held in them so that the program's handlers run on the thread that
// started them; and the one wait they use, on a 32-bit word. One
// implementation per host: host_thread_posix.cpp (POSIX threads) with
// word_wait_linux.cpp (the futex) or word_wait_posix.cpp (a condition);
// host_thread_win.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a word waited on is a plain 32-bit word");

constexpr int HOST_THREADS_MOST = 2;

// Starts fn(arg) on a new thread that runs on `stack` (`bytes` of static
// storage, aligned to a page; Windows gives each thread a stack of its own
// that size instead). Returns the thread's number, or -1 when no thread
// could be started: the caller then does the work itself.
int host_thread_start(void (*fn)(void*), void* arg, void* stack, size_t bytes);

// Waits for thread `id` (a number host_thread_start gave) to return, and
// frees its number. Nothing for -1.
void host_thread_join(int id);

// Blocks while `word` holds `seen`. May return without a change (the caller
// looks again); a change of the word followed by host_word_wake always
// ends the wait.
void host_word_wait(const std::atomic<uint32_t>& word, uint32_t seen);

// Wakes every thread blocked in host_word_wait on `word`.
void host_word_wake(std::atomic<uint32_t>& word);
