// The state of one conversion run: the answers, the user-information and
// account records, the engine, the counts of the account stage and the
// report of records not converted. run_conversion keeps one in static
// storage and passes it to every step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/old_walk.h"
#include "convert/screen.h"
#include "isam/isam.h"
#include "platform/dos/dos_file.h"
#include "records/actrec.h"
#include "records/uirec.h"

constexpr size_t LOG_BUFFER = 4096;

struct Conversion {
  Conversion() = default;
  Conversion(const Conversion&) = delete;  // holds the engine
  Conversion& operator=(const Conversion&) = delete;

  // The directory texts of the old and the new data, each ending in a
  // backslash once its prompt was answered.
  char kv_dir[DIR_TEXT];
  char zv_dir[DIR_TEXT];

  uint8_t uirec[uirec::SIZE];  // as read; bytes KVUIFIL.DAT lacks are zero
  int32_t uirec_got;           // bytes of the record the file held
  uint8_t zv_uirec[zv_uirec::SIZE];
  int zv_uifile;               // stage of ZVUIFIL.DAT, from open_files to write_user_info

  // The new account file's engine, and the old one's: the old file is
  // walked on a thread of its own (old_walk.h) while the new one grows.
  isam::Engine engine;
  isam::Engine kv_engine;
  int32_t kv_records;  // records the old data file's header counts (0: not known)
  OldWalk walk;
  uint8_t kv_actrec[kv_actrec::SIZE];  // the old record next_record delivered
  uint8_t zv_actrec[zv_actrec::SIZE];  // the new one built from it
  uint8_t key_buf[isam::MAX_KEY_LEN];
  // What the walk saw of each old record, by record number, for comparing the
  // secondary indexes with the records in one pass afterwards: a hash of
  // each secondary key, and whether a primary entry named the record (and a
  // secondary entry with its key).
  uint32_t sec_hash[OLD_SEC_INDEXES][65536];
  uint8_t named[65536 / 8];
  uint8_t matched[65536 / 8];

  // The account stage so far.
  uint32_t n_read;
  uint32_t n_converted;
  uint32_t n_dropped;   // not carried over: the skip rule
  uint32_t n_left_out;  // the new key repeats an earlier record's
  bool complete;        // every old record was read
  DosWrites writes;     // what failed among the run's writes, watched from conversion_init on

  // KV2ZV.LOG, written as a work file and moved with the others.
  int log_stage;
  uint32_t log_at;  // bytes of the file written so far
  uint16_t log_len;  // bytes waiting in log_buf
  char log_buf[LOG_BUFFER];
};

// Puts the state of a run that has not begun: empty answers, no stages,
// counts zero; the file layer's failed writes from here on are counted in
// c.writes.
void conversion_init(Conversion& c);

// Whether every write of the run so far went through whole, those whose
// result the engine does not look at included.
bool writes_whole(const Conversion& c);
// Whether the host said the disk is full at any write of the run so far.
bool disk_was_full(const Conversion& c);
