/*
 * Sets a run's starting state and tells, from the write tallies, whether any write failed or found
 * the disk full.
 */
#include "convert/conversion.h"

#include "platform/dos/dos_file.h"

void conversion_init(Conversion& c) {
  c.kv_dir[0] = '\0';
  c.zv_dir[0] = '\0';
  c.uirec_got = 0;
  c.zv_uifile = -1;
  c.log_stage = -1;
  c.log_at = 0;
  c.log_len = 0;
  c.n_read = c.n_converted = c.n_dropped = c.n_left_out = 0;
  c.complete = false;
  // Handed over by address, so c must outlive the writes being watched.
  dos_watch_writes(&c.writes);
}

bool writes_whole(const Conversion& c) { return c.writes.failed == 0; }
bool disk_was_full(const Conversion& c) { return c.writes.full != 0; }
