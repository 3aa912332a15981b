// The power-cut model on Windows: not there. KV_FAULT_SHADOW is not looked at,
// a crash fault acts as a kill, and the file layer's reports to the model are
// dropped. The tests that use the model run on Linux.
#include "platform/testing/fault_hooks.h"

void crash_before_name_change(const char*) {}
void crash_before_create(const char*) {}
void crash_created(int, const char*) {}
void crash_before_write(int, const char*) {}
void crash_synced(int) {}
void crash_dir_synced(const char*) {}
void crash_name_gone(int64_t, int64_t) {}
void crash_name_op(char, const char*, const char*) {}
void crash_now() {}
bool crash_model_on() { return false; }
