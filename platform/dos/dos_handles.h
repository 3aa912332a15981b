// The table of open handles under the file layer: a slot per handle, the
// host file behind it, and what failed through it. Internal to the file
// layer: only dos_file.cpp includes this; callers see handles as numbers.
//
// One other thread at a time uses the layer: the reader of the old account
// file (convert/old_walk.h) or the verifier's second thread
// (isam/verify/verify.cpp) reads through handles the main thread opened
// before it started and closes only after it was joined. It reaches dos_read_at,
// dos_read_vec_at, dos_file_size and dos_file_stamp alone: handle_step (an
// atomic count), handle_file and handle_slot of its own slots, whose facts
// only it keeps meanwhile, and the fault hook's counts (atomic). Slots are
// taken and given back on the main thread only; the last error's text is
// set by opens, creates, renames and removes, never by those reads.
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
  HostFacts facts;   // the layer's last look at the file's size and stamp
  uint64_t looked;   // the step of that look (see handle_step); 0 for none
};

// Takes the lowest free slot for `file`, with what its open learned of it.
// Returns its handle, or -1 when every slot is in use (the file is left open
// for the caller to close).
int16_t handle_take(HostFile file, bool writable, const HostFacts& facts);

// One call of the layer that moves bytes or names (a transfer, a
// reservation, an open, a close, a remove, a rename, a flush) has begun:
// what any handle knew of its file's size and stamp may be old from here on.
void handle_step();

// The facts the handle keeps from a look that no such call has followed,
// with true; false when it must look again.
bool handle_fresh_facts(const DosHandle& h, HostFacts* facts);

// Keeps what a look at the handle's file just told.
void handle_keep_facts(DosHandle& h, const HostFacts& facts);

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
