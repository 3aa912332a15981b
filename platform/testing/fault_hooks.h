// What the file layer tells the fault layer (platform/testing/dos_fault.cpp) and the
// model of a power cut behind it (platform/testing/crash_model.cpp). Platform only.
// Paths are host paths; nothing here changes what the file layer does
// unless a test hook of dos_fault.h is set.
#pragma once

#include <cstdint>

#include "platform/testing/dos_fault.h"

// Counts one operation and says which fault it must suffer. A kill or crash
// happens here, before the operation touches anything.
DosFault fault_next(DosFaultOp op);
// Whether the file layer's calls are counted for a fault plan: a fault is
// armed (the Nth call of a kind is to fail) or the counts are reported.
bool fault_counting();

// A read moved n bytes.
void fault_read_moved(uint32_t n);

// The console is about to write to standard output (one host write call),
// counted for the report. Async-signal-safe.
void fault_console_write();

// One line of the KV_FAULT_TRACE trace: "what a" or "what a b".
void fault_trace(const char* what, const char* a, const char* b);

// A change made through the handle ("write", "reserve", "release",
// "startflush"): the trace gets "what P" the first time each kind happens
// to the handle after it was opened.
void fault_touched(int16_t handle, const char* what);

// The handle's host path, kept for the trace and the power-cut model.
void fault_opened(int16_t handle, int fd, const char* host_path);
void fault_closed(int16_t handle);
const char* fault_handle_path(int16_t handle);

// The power-cut model (active with KV_FAULT_SHADOW):
// a name in the directory of `host_path` is about to be made, replaced or removed.
void crash_before_name_change(const char* host_path);
// `host_path` is about to be created (or emptied): its contents so far count
// as flushed if nothing of this run wrote them.
void crash_before_create(const char* host_path);
// The file behind fd was made by this run (empty as far as the disk knows).
void crash_created(int fd, const char* host_path);
// The file behind fd is about to be written.
void crash_before_write(int fd, const char* host_path);
// The file behind fd was flushed: its contents now are what a cut leaves.
void crash_synced(int fd);
// The host directory's names were flushed.
void crash_dir_synced(const char* host_dir);
// The files behind the `n` descriptors (-1: none) and, unless nullptr, the
// names of the host directory are about to be flushed at the same time: a
// cut before crash_batch_end leaves any of them on the disk
// (KV_FAULT_BATCH, below).
void crash_batch_begin(const int* fds, int n, const char* host_dir);
void crash_batch_end();
// `host_path` (the file at that name) was removed or replaced by a rename.
void crash_name_gone(int64_t dev, int64_t ino);
// A name changed in the directory of `a`: kind 'c' made `a`, 'r' renamed `a`
// to `b` (same directory), 'd' removed `a`. Until that directory is flushed
// the change may or may not be on the disk, in any order with the others.
void crash_name_op(char kind, const char* a, const char* b);
// Puts back what the model says a power cut leaves. Returns nothing; the
// caller kills the process next.
void crash_now();
// Whether the model is active.
bool crash_model_on();
