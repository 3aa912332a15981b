// Verification of an indexed file (NAME.IXP, NAME.IX1, NAME.IX2, NAME.DAT) read
// straight from disk, independent of the engine's own code paths, so that it
// can judge what the engine wrote. Never trusts a byte it reads.
#pragma once

#include <cstdint>

// Receives one problem as one line of text (no line break).
using verify_report_fn = void (*)(void* ctx, const char* problem);

// Checks every invariant of the indexed file `name` in the DOS directory text
// `dir` (which ends with its separator, or is empty). Each problem found goes to
// `report` (may be null). Returns the number of problems; 0 means sound.
int32_t verify_indexed_file(const char* dir, const char* name, verify_report_fn report, void* ctx);
