// A helper thread for work that only makes later calls faster: flushing a
// file's data to the disk while the program goes on writing, and dropping the
// host's cached pages of files the program will not read again. Nothing the
// program relies on waits for it, no file's bytes change by it, and what it
// made durable counts for nothing: the program's own flushes still make sure.
// Its jobs wait in small fixed tables; the thread starts at the first job
// and host_helper_end joins it. Beside it, the batches of flushes and
// removals the caller waits for, made at the same time by a few kept
// threads. One implementation per host: host_helper_posix.cpp (POSIX
// threads), host_helper_win.cpp (no helper: every call does nothing, and the
// program's own flushes and removals do the work, one after another).
#pragma once

#include "platform/host/host_file.h"

// Has the helper write the data of f to the disk and flush it there
// (fdatasync of a handle of its own, so that f may close meanwhile). True
// when the helper takes it on, or a flush of f that has not begun waits
// already (it will take the new bytes too); false when the helper cannot
// (none on this host, FLUSHES_WAITING flushes waiting), and the caller starts
// the writing itself. Returns at once.
constexpr int FLUSHES_WAITING = 4;
bool host_flush_behind(HostFile f);

// Has the helper drop the host's cached pages of the file at host path
// `path` (nothing when there is no such file or the paths waiting are
// already as many as it keeps). Returns at once.
void host_drop_cached(const char* path);

// Flushes each of the `n` files (at most HOST_SYNC_MOST; HOST_NO_FILE is
// left alone) to the disk with host_sync, and the names of the directory at
// host path `dir` with host_sync_dir unless it is nullptr, at the same time
// where the host allows it (every file's writing started first, then a few
// threads started at the first call and kept take the flushes with the
// caller), so that the disk's flushes overlap instead of following one
// another. ok[i] says whether file i was flushed, ok[n] whether the
// directory was (when asked). Returns once every flush ended. Called from
// one thread at a time.
constexpr int HOST_SYNC_MOST = 8;
void host_sync_all(const HostFile* files, int n, const char* dir, bool* ok);

// Has the helper start writing the data of the file at host path `path` to
// the disk, on a descriptor of its own, without waiting for it there (nothing
// when there is no such file, no helper on this host, or the paths waiting
// are already as many as it keeps). Returns at once.
void host_start_writing(const char* path);

// A batch of `jobs` jobs (host_sync_all's files and directory) is to come:
// has the helper start the threads that take it, so that the batch finds
// them waiting and the caller pays for none of their starts. Nothing when
// the host has no such threads, or they run already. Returns at once.
void host_prepare_batch(int jobs);

// Removes each of the `n` files at the host paths `paths` (at most
// HOST_SYNC_MOST; nullptr is left alone) at the same time where the host
// allows, by the threads that take host_sync_all's flushes: freeing one
// file's blocks need not wait for another's. ok[i] says whether path i was
// removed; the host's reason for a refusal is not kept (the caller asks
// again for it). Returns once every removal ended. Called from one thread at
// a time.
void host_remove_all(const char* const* paths, int n, bool* ok);

// Takes on giving back, at host_release_held, what host_release_reserve
// would give back now of f, on a descriptor of its own (f may close
// meanwhile). Only for a file whose bytes are all written and that nothing
// writes or reserves again before host_release_held. True when taken on;
// false when the host cannot or HOST_SYNC_MOST wait already, and the caller
// gives it back itself.
bool host_release_later(HostFile f, uint32_t offset, uint32_t n);

// Gives back every reservation taken on by host_release_later, at the same
// time where the host allows (the disk's discards of one file's freed blocks
// need not wait for another's), by the threads that take host_sync_all's
// flushes. Returns once all are given back.
void host_release_held();

// Waits until the helper has no job waiting and none in hand (nothing when
// it does not run); the thread stays, waiting for the next. Returns at once
// when it is idle already.
void host_helper_wait_idle();

// Waits for the helper's jobs to end and ends the thread (nothing when it
// does not run). Later jobs start it again.
void host_helper_end();
