// Free-space accounting: measured at each open, lowered by what the engine
// itself adds to its files, tested against SPACE_RESERVE before adds. Files on
// a drive letter share their drive's count; files named without one share the
// count of the host file system that holds them.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

// Drive number of a directory text: a letter A..Z (either case) followed by
// ":" gives 1..26; any other text the current drive, 0.
int16_t drive_of_path(const char* dir);
// Measures the free bytes for the file being opened (its drive and dir set),
// picks the drive_free entry its files charge into its `space`, and stores
// the count there, replacing the old one: the drive's entry for a drive
// letter, the entry of its host file system otherwise.
void measure_free_space(EngineState& e, int16_t file);
// The stored count of a drive_free entry (a file's `space`).
int32_t drive_free_space(const EngineState& e, int16_t space);
// Lowers the count that the file charges by `bytes`.
void charge_space(EngineState& e, int16_t file, int16_t bytes);
// Flushes every open file to the disk (DOS disk reset). What the engine's
// cache holds is the caller's to write back first (io_write_back_all).
void reset_disks();

// Sets disk space aside for the cached file f up to `end` before a write that
// makes it longer, so that a full disk shows at that write and not at a later
// write-back: a step ahead (RESERVE_STEP) when it can, just what is needed
// when the disk has no more, giving back the steps ahead of the other files
// first. False when the host cannot set `end` aside.
bool reserve_growth(PageCache& c, CacheFile& f, uint32_t end);

}  // namespace isam
