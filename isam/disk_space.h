// Free-space accounting per drive: measured at each open, lowered by what the
// engine itself adds to its files, tested against SPACE_RESERVE before adds.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

// Drive number of a directory text: a letter A..Z (either case) followed by
// ":" gives 1..26; any other text the current drive, 0.
int16_t drive_of_path(const char* dir);
// Asks for the free bytes of the drive (for drive 0, of the file system that
// holds dir) and stores the count, replacing the old one.
void measure_free_space(Engine& e, int16_t drive, const char* dir);
// The stored count.
int32_t drive_free_space(const Engine& e, int16_t drive);
// Lowers the count of the file's drive by `bytes`.
void charge_space(Engine& e, int16_t file, int16_t bytes);
// Writes every cached page back and flushes every open file to the disk (DOS
// disk reset): false when a write-back failed.
bool reset_disks(Engine& e);

}  // namespace isam
