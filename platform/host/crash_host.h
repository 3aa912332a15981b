// The host's calls under the power-cut model (platform/testing/crash_model.cpp):
// what tells files apart, whole-file copies, directory listings. One side per
// host: crash_host_posix.cpp, and crash_host_win.cpp, where there is no model.
// Paths are host paths; nothing here goes through the file layer or its faults.
#pragma once

#include <cstdint>

// Whether this host can model a power cut at all.
bool crash_host_available();

// The numbers that tell the open file `fd` apart from every other. Returns
// false when the host cannot say.
bool crash_host_fd_id(int fd, int64_t* dev, int64_t* ino);

// The same for the regular file at `path` (links followed). Returns false when
// no regular file is there.
bool crash_host_path_id(const char* path, int64_t* dev, int64_t* ino);

// Makes the file `dst` (or empties it) and copies all of the open file `fd`
// into it; with fd < 0, `dst` is left empty.
void crash_host_copy_fd(int fd, const char* dst);

// Copies all of the file at `src` into `dst` as crash_host_copy_fd does.
// Returns false, touching nothing, when `src` cannot be opened.
bool crash_host_copy_path(const char* src, const char* dst);

// Calls each(ctx, name) for every entry of directory `dir` ("." and ".."
// among them). Returns false when the directory cannot be read.
bool crash_host_list(const char* dir, void (*each)(void* ctx, const char* name), void* ctx);

// Removes every regular file directly in `dir` (a link is not followed, and
// stays, as do directories).
void crash_host_remove_files(const char* dir);
