// The table of open handles under the file layer: a slot per handle, the
// host file behind it, and what failed through it. Internal to the file
// layer: only dos_file.cpp includes this; callers see handles as numbers.
#pragma once

#include <cstdint>

#include "platform/dos/dos_file.h"
#include "platform/host/host_file.h"

// DOS gave a program 20 handles; the engine alone may hold 6 files of 4 parts.
constexpr int DOS_MAX_HANDLES = 64;

struct DosHandle {
  bool used;      // static storage starts zeroed: every slot free
  bool writable;  // false when the host refused writing and the file fell back to read-only
  bool written;   // written since it was last flushed
  uint32_t started;  // bytes given to dos_start_flush since the helper was last asked to flush
  HostFile file;
  DosWrites writes;  // what failed through it since it was opened
};

// Takes the lowest free slot for `file`. Returns its handle, or -1 when every
// slot is in use (the file is left open for the caller to close).
int16_t handle_take(HostFile file, bool writable);

// The slot of an open handle, or nullptr when `handle` is not open.
DosHandle* handle_slot(int16_t handle);

// The host file of an open handle, or HOST_NO_FILE.
HostFile handle_file(int16_t handle);

// Frees the slot of an open handle.
void handle_release(int16_t handle);

// Counts a write or final reservation through `handle` that moved fewer bytes
// than asked against the handle (when it is open) and the watched run; `full`
// when the disk or quota was the reason.
void handle_note_failed_write(int16_t handle, bool full);

// Counts a close that failed on a full disk against the watched run.
void handle_note_full_close();
