// Where a new thread first runs, on hosts that let a program say. Linux
// (thread_place_linux.cpp) starts it on another processor than the one that
// starts it; any other POSIX host (thread_place_posix.cpp) leaves it to the
// host. Neither changes what the thread does.
#pragma once

#include <pthread.h>

// Sets `attr` so that the thread it starts runs first on a processor other
// than the caller's, where the program may run on more than one: a thread
// started next to a busy one may otherwise wait for it a millisecond or more
// before it first runs. `attr` is left as it was where the host cannot.
void thread_start_elsewhere(pthread_attr_t* attr);

// Called first by such a thread: lets it run wherever the program may run.
void thread_run_anywhere();
