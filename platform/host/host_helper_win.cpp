// No helper thread on Windows: there is no flush that does not wait and no
// call that drops a file's cached pages, so the program's own flushes do the
// whole work when they come, one after another.
#include "platform/host/host_helper.h"

bool host_flush_behind(HostFile) { return false; }

void host_drop_cached(const char*) {}

void host_start_writing(const char*) {}

void host_prepare_batch(int) {}

void host_helper_wait_idle() {}

void host_helper_end() {}

void host_sync_all(const HostFile* files, int n, const char* dir, bool* ok) {
  for (int i = 0; i < n; ++i) ok[i] = files[i] != HOST_NO_FILE && host_sync(files[i]);
  if (dir != nullptr) ok[n] = host_sync_dir(dir);
}

bool host_release_later(HostFile, uint32_t, uint32_t) { return false; }

void host_release_held() {}

void host_remove_all(const char* const* paths, int n, bool* ok) {
  for (int i = 0; i < n; ++i) ok[i] = paths[i] != nullptr && host_remove(paths[i]);
}
