/*
 * Formats report lines and gathers them in a buffer held in Conversion, which goes to the staged
 * log file when the next line would not fit. log_open must come first, since it sets the stage and
 * zeroes the file offset and the buffer length. The functions for each kind of line word the
 * reason and hand it to put_line, which uses log_line and then put_text. The last lines stay in
 * the buffer until log_flush is called.
 */
#include "convert/run_log.h"

#include <cstdio>
#include <cstring>

#include "convert/staged/staged_file.h"
#include "platform/dos/dos_file.h"

int log_line(char* out, int cap, const uint8_t* key, int16_t key_len, const char* why) {
  static const char hex[] = "0123456789ABCDEF";
  const int why_len = static_cast<int>(std::strlen(why));
  // Counts the terminating zero too: an 8-byte key with a 16-character reason needs 16 + 3 + 8 + 2
  // + 16 = 45, and the returned length is 44.
  const int need = key_len * 2 + 3 + key_len + 2 + why_len;
  if (key_len < 0 || need >= cap) return 0;
  int n = 0;
  for (int i = 0; i < key_len; ++i) {
    out[n++] = hex[key[i] >> 4];
    out[n++] = hex[key[i] & 15];
  }
  out[n++] = ' ';
  out[n++] = '"';
  for (int i = 0; i < key_len; ++i) out[n++] = key[i] >= 32 && key[i] <= 126 ? static_cast<char>(key[i]) : '.';
  out[n++] = '"';
  out[n++] = ' ';
  std::memcpy(out + n, why, static_cast<size_t>(why_len));
  n += why_len;
  out[n] = '\0';
  return n;
}

bool log_open(Conversion& c) {
  char path[STAGED_PATH];
  c.log_at = 0;
  c.log_len = 0;
  const int n = std::snprintf(path, sizeof path, "%s%s", c.zv_dir, LOG_NAME);
  // A path cut short by snprintf counts as a failure, so nothing is staged under a shortened name.
  c.log_stage = n > 0 && static_cast<size_t>(n) < sizeof path ? staged_create(path) : -1;
  if (c.log_stage < 0) {
    show_error("can't create KV2ZV.LOG");
    return false;
  }
  return true;
}

bool log_flush(Conversion& c) {
  if (c.log_len == 0) return true;
  const int32_t put = dos_write_at(staged_handle(c.log_stage), c.log_buf, c.log_len, c.log_at);
  const bool whole = put == static_cast<int32_t>(c.log_len);
  if (put > 0) staged_note_written(c.log_stage, c.log_at, c.log_buf, static_cast<uint32_t>(put));
  // The offset moves by the full length even after a short write, and the buffer is emptied:
  // nothing is retried, and later lines keep their intended places.
  c.log_at += c.log_len;
  c.log_len = 0;
  return whole;
}

namespace {

// KV2ZV.LOG is read with the host's own tools (grep, less, Notepad), so its
// lines end as the host's text files do.
#ifdef _WIN32
constexpr char LOG_EOL[] = "\r\n";
#else
constexpr char LOG_EOL[] = "\n";
#endif
constexpr int LOG_EOL_LEN = static_cast<int>(sizeof LOG_EOL - 1);

// The line's n characters and the line end (line has room for it) go into
// the log's buffer.
void put_text(Conversion& c, char* line, int n) {
  std::memcpy(line + n, LOG_EOL, LOG_EOL_LEN);
  const int len = n + LOG_EOL_LEN;
  // Flushing comes before the copy, so a line is not split between two writes.
  if (c.log_len + len > static_cast<int>(sizeof c.log_buf)) log_flush(c);
  std::memcpy(c.log_buf + c.log_len, line, static_cast<size_t>(len));
  c.log_len = static_cast<uint16_t>(c.log_len + len);
}

void put_line(Conversion& c, const uint8_t* key, int16_t key_len, const char* why) {
  char line[200];
  // The cap leaves room for the line end, which put_text writes over the terminating zero; a line
  // too long for it gives 0 and is not logged.
  const int n = log_line(line, static_cast<int>(sizeof line) - LOG_EOL_LEN, key, key_len, why);
  if (n > 0) put_text(c, line, n);
}

}  // namespace

void log_dropped(Conversion& c, const uint8_t* key, int16_t key_len) {
  put_line(c, key, key_len, "not carried over");
}

void log_left_out(Conversion& c, const uint8_t* key, int16_t key_len, const uint8_t* new_key) {
  char why[64];
  std::memcpy(why, "left out: its new key repeats ", 30);
  int n = 30;
  static const char hex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < zv_actrec::KEY_LEN; ++i) {
    why[n++] = hex[new_key[i] >> 4];
    why[n++] = hex[new_key[i] & 15];
  }
  why[n] = '\0';
  put_line(c, key, key_len, why);
}

void log_index_line(Conversion& c, const uint8_t* key, int16_t key_len, int16_t index_no, uint16_t recno,
                    LogIndex what) {
  char why[96];
  const unsigned r = recno;
  switch (what) {
    case LogIndex::no_record:
      std::snprintf(why, sizeof why, "KVACTFIL.IX%d entry for record %u, which the primary index does not name",
                    index_no, r);
      break;
    case LogIndex::other_key:
      std::snprintf(why, sizeof why, "KVACTFIL.IX%d entry for record %u, which holds another key", index_no, r);
      break;
    case LogIndex::repeated:
      std::snprintf(why, sizeof why, "KVACTFIL.IX%d entry for record %u repeats another", index_no, r);
      break;
    case LogIndex::no_entry:
      // Here the record number comes first in the text, so the two arguments change places.
      std::snprintf(why, sizeof why, "record %u has no KVACTFIL.IX%d entry with this key", r, index_no);
      break;
  }
  put_line(c, key, key_len, why);
}
