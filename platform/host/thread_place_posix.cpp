// Where a new thread first runs, on a POSIX host without a say in it: the
// host places it.
#include "platform/host/thread_place.h"

void thread_start_elsewhere(pthread_attr_t*) {}

void thread_run_anywhere() {}
