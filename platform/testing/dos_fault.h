// Fault injection, for tests: the file layer (dos_file.h) counts its reads,
// writes, renames and syncs, and a fault armed for the k-th operation of a
// kind makes exactly that one fail in the given way; later ones work again.
#pragma once

#include <cstdint>

enum class DosFaultOp {
  read,
  write,
  rename,
  sync,  // each flush of one file (dos_disk_reset, dos_flush_file) and each dos_sync_dir
  exit,  // the end of a program that ends by exit (k = 1): a crash there is a
         // power cut right after the program said it was done
};
enum class DosFault {
  none,
  short_transfer,  // moves half of the bytes (at least one fewer than asked)
  disk_full,       // a write moves nothing and reports -1 (ENOSPC); a read acts as io_error
  io_error,        // reports -1, moves nothing
  kill,            // the process ends at once by SIGKILL, before the operation
  crash,           // a power cut before the operation: whatever was not yet
                   // flushed is dropped (see KV_FAULT_SHADOW), then as kill
  delay,           // the operation waits DOS_FAULT_DELAY_MS first, then works:
                   // a moment a test can reach from outside (a signal then)
};
constexpr int DOS_FAULT_DELAY_MS = 1500;
// A rename or sync suffering any fault but kill, crash and delay fails and
// changes nothing.

// Clears every armed fault and the counters.
void dos_fault_reset();
// Arms `fault` for the k-th operation of kind `op` (k counts from 1).
void dos_fault_arm(DosFaultOp op, uint32_t k, DosFault fault);
// Number of operations of kind `op` made since the last reset.
uint32_t dos_fault_count(DosFaultOp op);
// Bytes the reads moved since the last reset.
uint64_t dos_fault_bytes_read();

// Test hooks for whole program runs, read once when the program starts:
//   KV_FAULT="OP:K:FAULT[,OP:K:FAULT...]" arms faults as dos_fault_arm would,
//     OP one of read, write, rename, sync, exit; FAULT one of short, disk_full,
//     io_error, kill, crash, delay ("write:17:disk_full"). An entry that does not
//     parse is ignored.
//   KV_FAULT_REPORT=PATH makes a program that ends by exit write
//     "reads R writes W renames N syncs S console C" and a line feed to PATH:
//     the counts of its whole run, the measure over which a test walks k, and
//     the console's writes to standard output.
//   KV_FAULT_TRACE=PATH appends one line per change of a name or flush, in
//     the order made, with host paths: "create P", "sync P" (a file's
//     contents), "syncdir D", "rename A B", "remove P"; "openwrite P" for an
//     existing file opened for writing; and, the first time each happens to
//     a file after it was opened, "write P", "reserve P" (disk space set
//     aside), "release P" (a reservation given back: truncation or punch) and
//     "startflush P" (its bytes sent on to the disk).
//   KV_FAULT_SHADOW=DIR (an empty directory of the test's) keeps what a power
//     cut would leave: each file's contents as last flushed and each changed
//     directory's names as last flushed. A crash fault puts exactly that back
//     in every directory where a name changed, then kills the process.
