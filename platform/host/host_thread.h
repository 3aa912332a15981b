// One thread for work that goes on beside the caller's and that the caller
// then waits for (the verifier's walk of a second index): started on a
// stack in static storage (on a POSIX host every signal held in it, so that
// the program's handlers run on its own thread). One piece of work at a time,
// started and waited for by one thread; nothing may fork while it runs. One
// implementation per host: host_thread_posix.cpp, host_thread_win.cpp.
#pragma once

using HostWorkFn = void (*)(void* arg);

// Starts fn(arg) on the work thread and returns at once. False when it
// cannot start (work already under way, or the host refuses a thread): the
// caller then does the work itself.
bool host_work_start(HostWorkFn fn, void* arg);

// Waits for the work host_work_start started to end (nothing when none
// runs). After it the work's writes are seen by the caller.
void host_work_wait();
