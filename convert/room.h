// Whether the new files fit on the Zelvanter medium beside the former ones,
// worked out before the first record is converted: the new files are written
// under work names while the former files stay, so the medium must hold both.
#pragma once

#include <cstdint>

#include "convert/conversion.h"

// Bytes the new files may take beyond what their work files hold once
// made, when the old account file holds `records` records whose primary key
// has `kv_key_len` bytes: ZVACTFIL.DAT exactly (its 2,048-byte growth units
// for the slots of every record carried over), each index at its worst fill
// (every node but the root half full), ZVUIFIL.DAT, one report line for each
// record not carried over, and the marker of the move; each file in whole
// blocks of 4 KiB, as the hosts' disks give them. The largest need of any
// split of the records between converted and reported.
int64_t new_files_need(uint32_t records, int16_t kv_key_len);

// Records in use in the old data file `dat_path` (slots handed out less the
// free chain), whose records are `record_len` bytes with the primary key of
// `key_len` bytes at `key_off`; a free chain that leaves the slots handed
// out is not subtracted. -1 when the file's header cannot be read.
int32_t old_record_count(const char* dat_path, int16_t record_len, int16_t key_off, int16_t key_len);

// After Enter at ready_page, with the account files open: compares the need
// of the new files with the free space of the Zelvanter directory's disk
// less the engine's reserve. When they do not fit, shows the error line and
// a line with both figures under the page, and returns false.
bool room_for_new_files(Conversion& c);
