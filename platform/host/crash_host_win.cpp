// The power-cut model on Windows: not there. The model never turns on
// (KV_FAULT_SHADOW is not looked at), a crash fault acts as a kill, and none
// of these calls is made. The tests that use the model run on Linux.
#include "platform/host/crash_host.h"

bool crash_host_available() { return false; }
bool crash_host_fd_id(int, int64_t*, int64_t*) { return false; }
bool crash_host_path_id(const char*, int64_t*, int64_t*) { return false; }
void crash_host_copy_fd(int, const char*) {}
bool crash_host_copy_path(const char*, const char*) { return false; }
bool crash_host_list(const char*, void (*)(void*, const char*), void*) { return false; }
void crash_host_remove_files(const char*) {}
