// Salvage of a damaged indexed file: reads NAME.IXP, NAME.IX1, NAME.IX2 and
// NAME.DAT straight from disk (read only; they are never written) and builds
// a sound file set of the same shape in another directory through the
// engine's public operations, holding every record the data file still
// holds, with every index built anew from the records. The damaged indexes
// only help to tell which slots hold records.
#pragma once

#include <cstdint>

namespace isam {

// Receives one line of what the salvage found (no line break).
using salvage_report_fn = void (*)(void* ctx, const char* line);

// What became of each slot below the data file's high-water mark.
enum SalvageFate : int {
  FATE_BROUGHT_BACK,  // stored in the new files
  FATE_DOUBTFUL,      // stored, though its state or contents could not be confirmed
  FATE_RELEASED,      // left out: released (on the free chain, or named by no entry of a whole index)
  FATE_EMPTY,         // left out: all zero bytes, never used
  FATE_CUT_OFF,       // left out: it lies beyond the end of NAME.DAT
  FATE_REPEATED,      // left out: an earlier record has its primary key
  FATE_NOT_WRITTEN,   // left out: the new files refused it
  FATE_COUNT
};

enum SalvageOutcome : int {
  SALVAGE_DONE,     // the new files were written (see the counts for losses)
  SALVAGE_REFUSED,  // nothing could be saved; `why` says what is missing
  SALVAGE_MISUSE,   // bad arguments, NEWDIR missing or already holding NAME's
                    // files, or something salvage did not make (a link, a
                    // directory, a device) under a name it writes
};

constexpr int SALVAGE_SAMPLES = 8;  // slot numbers kept per fate for the report
constexpr int SALVAGE_WHY = 240;

struct salvage_result {
  SalvageOutcome outcome;
  char why[SALVAGE_WHY];  // for refused and misuse: one line
  // The shape of the new files.
  int16_t key_len, key_offset, record_len, grow_blocks, n_secondary;
  int16_t sec_offset[2], sec_len[2];
  int32_t slots_looked_at;  // slots 1..slots_looked_at judged
  bool free_chain_damaged;
  bool index_whole;         // an index walked whole: its entries named the records
  bool new_files_sound;     // the new files went in whole, verified sound and are in place
  int32_t count[FATE_COUNT];
  uint16_t sample[FATE_COUNT][SALVAGE_SAMPLES];  // the first slots of each fate
};

// Records lost: slots that held a record which the new files do not hold.
int32_t salvage_lost(const salvage_result& r);

// Salvages the indexed file `name` of directory text `dir` into directory text
// `newdir` (both end with their separator, or are empty). Each finding about
// the damaged files goes to `report` (may be null). Fills `out` and returns
// its outcome. Never writes the files in `dir`; refuses (misuse) when `newdir`
// is not a directory, already holds one of NAME's files, or holds anything
// salvage did not make under a name it writes. The new files are written
// under work names (NAME with its 8th character, or the one after a shorter
// name, made "~") and take their final names only when all of them are whole
// and sound, NAME.IXP last; otherwise none is kept. What an earlier salvage
// left unfinished under the work names is removed first.
SalvageOutcome salvage_indexed_file(const char* dir, const char* name, const char* newdir, salvage_report_fn report,
                                    void* ctx, salvage_result* out);

}  // namespace isam
