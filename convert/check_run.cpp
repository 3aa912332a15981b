#include "convert/check_run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "convert/accounts.h"
#include "convert/driver.h"
#include "convert/room.h"
#include "convert/run_log.h"
#include "convert/screen.h"
#include "convert/staged/staged_file.h"
#include "isam/verify.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_file.h"
#include "records/actrec_convert.h"

namespace {

Conversion the_check;  // large: static

// The new primary keys met so far, as a set: open addressing over twice
// the most records a file holds.
constexpr uint32_t KEY_SLOTS = 131072;
uint64_t key_at[KEY_SLOTS];
uint8_t key_used[KEY_SLOTS / 8];

// Adds the 8-byte key; false when it was there already.
bool first_time(const uint8_t* key) {
  uint64_t k;
  std::memcpy(&k, key, sizeof k);
  uint64_t h = (k ^ (k >> 29)) * 0xBF58476D1CE4E5B9u;
  for (uint32_t i = static_cast<uint32_t>(h >> 40) % KEY_SLOTS;; i = (i + 1) % KEY_SLOTS) {
    const bool used = (key_used[i >> 3] >> (i & 7)) & 1;
    if (!used) {
      key_used[i >> 3] = static_cast<uint8_t>(key_used[i >> 3] | (1 << (i & 7)));
      key_at[i] = k;
      return true;
    }
    if (key_at[i] == k) return false;
  }
}

void line(const char* text) {
  con_puts(text);
  con_write("\r\n", 2);
}

// One line of the report the conversion would write to KV2ZV.LOG.
void report(const uint8_t* key, int16_t key_len, const char* why) {
  char text[160];
  if (log_line(text, sizeof text, key, key_len, why) > 0) line(text);
}

// The first problem the verifier finds, cut to one screen line.
char first_problem[80];
void keep_first(void*, const char* problem) {
  if (first_problem[0] == '\0') std::snprintf(first_problem, sizeof first_problem, "%s", problem);
}

// KVUIFIL.DAT holds at least the head of the record: the conversion's
// rule. False, after the reason line, when not.
bool user_info_readable(const Conversion& c) {
  char path[DIR_TEXT + 16];
  std::snprintf(path, sizeof path, "%sKVUIFIL.DAT", c.kv_dir);
  const int16_t h = dos_open(path, DosAccess::read);
  if (h < 0) {
    line("KV UIFILE cannot be opened.");
    return false;
  }
  const int32_t size = dos_file_size(h);
  dos_close(h);
  if (size < static_cast<int32_t>(uirec::HEAD + uirec::HEAD_LEN)) {
    line("KV UIFILE is too short to convert.");
    return false;
  }
  return true;
}

// Every file the move would replace can be replaced.
bool finals_replaceable(const Conversion& c) {
  static const char* const names[] = {"ZVUIFIL.DAT", "ZVACTFIL.IXP", "ZVACTFIL.IX1", "ZVACTFIL.DAT", LOG_NAME};
  for (const char* name : names) {
    char path[DIR_TEXT + 16];
    std::snprintf(path, sizeof path, "%s%s", c.zv_dir, name);
    if (!staged_replaceable(path)) {
      char text[96];
      std::snprintf(text, sizeof text, "%s cannot be replaced.", name);
      line(text);
      return false;
    }
  }
  return true;
}

// Walks the old file in primary-key order as the conversion does, counting
// and reporting; false when it cannot be read to its end.
bool walk_old_file(Conversion& c) {
  isam::Engine& e = c.engine;
  const int16_t key_off = isam::primary_key_offset(e, KV_ACCOUNT_FILE);
  const int16_t key_len = isam::key_length(e, KV_ACCOUNT_FILE, 0);
  std::memset(key_used, 0, sizeof key_used);
  std::memset(c.kv_actrec, 0, sizeof c.kv_actrec);
  isam::position_cursor(e, KV_ACCOUNT_FILE, 0, isam::POS_GE, c.kv_actrec);
  while (isam::next_record(e, KV_ACCOUNT_FILE, 0, c.kv_actrec)) {
    if (++c.n_read > 65534) return false;
    const uint8_t* old_key = c.kv_actrec + key_off;
    if (!convert_account_record(c.kv_actrec, c.zv_actrec)) {
      ++c.n_dropped;
      report(old_key, key_len, "not carried over");
    } else if (first_time(c.zv_actrec + zv_actrec::KEY)) {
      ++c.n_converted;
    } else {
      ++c.n_left_out;
      char why[64];
      std::memcpy(why, "left out: its new key repeats ", 30);
      static const char hex[] = "0123456789ABCDEF";
      for (size_t i = 0; i < zv_actrec::KEY_LEN; ++i) {
        why[30 + 2 * i] = hex[c.zv_actrec[zv_actrec::KEY + i] >> 4];
        why[31 + 2 * i] = hex[c.zv_actrec[zv_actrec::KEY + i] & 15];
      }
      why[30 + 2 * zv_actrec::KEY_LEN] = '\0';
      report(old_key, key_len, why);
    }
  }
  return isam::status_top(e) == isam::END_OF_INDEX;
}

// The report after the pages; true when a conversion would complete.
bool report_run(Conversion& c) {
  bool would = user_info_readable(c) && finals_replaceable(c);
  isam::Engine& e = c.engine;
  init_accounts(c);
  if (!isam::open_file(e, KV_ACCOUNT_FILE, c.kv_dir, "KVACTFIL")) {
    line("KV ACTFILE cannot be opened.");
    return false;
  }
  bool known = isam::record_length(e, KV_ACCOUNT_FILE) == static_cast<int16_t>(kv_actrec::SIZE);
  for (int16_t k = 0; known && k < isam::index_count(e, KV_ACCOUNT_FILE); ++k)
    known = isam::key_offset(e, KV_ACCOUNT_FILE, k) >= 0 &&
            isam::key_offset(e, KV_ACCOUNT_FILE, k) + isam::key_length(e, KV_ACCOUNT_FILE, k) <=
                static_cast<int16_t>(kv_actrec::SIZE);
  if (!known) {
    isam::close_file(e, KV_ACCOUNT_FILE);
    line("KV ACTFILE has an unknown record layout.");
    return false;
  }
  const bool walked = walk_old_file(c);
  const int16_t key_len = isam::key_length(e, KV_ACCOUNT_FILE, 0);
  isam::close_file(e, KV_ACCOUNT_FILE);  // only read

  char text[160];
  std::snprintf(text, sizeof text, "Check: %lu read, %lu would be converted, %lu not carried over, %lu left out.",
                static_cast<unsigned long>(c.n_read), static_cast<unsigned long>(c.n_converted),
                static_cast<unsigned long>(c.n_dropped), static_cast<unsigned long>(c.n_left_out));
  con_write("\r\n", 2);
  line(text);

  first_problem[0] = '\0';
  const int32_t problems = isam::verify_indexed_file(c.kv_dir, "KVACTFIL", keep_first, nullptr);
  if (problems == 0 && walked) {
    line("KV ACTFILE is sound.");
  } else {
    would = false;
    std::snprintf(text, sizeof text, "KV ACTFILE is damaged (%ld problems); isamtool salvage saves what it holds:",
                  static_cast<long>(problems > 0 ? problems : 1));
    line(text);
    if (first_problem[0] != '\0') line(first_problem);
  }

  // Nothing is made yet: the account file's first blocks count too.
  int64_t need = new_files_need(c.n_read, key_len) + 3 * 4096;
  const int32_t free = dos_free_space(0, c.zv_dir);
  char typed[DIR_TEXT];
  std::snprintf(typed, sizeof typed, "%s", c.zv_dir);
  const size_t n = std::strlen(typed);
  if (n > 0 && typed[n - 1] == '\\') typed[n - 1] = '\0';
  need += isam::SPACE_RESERVE;
  if (free >= 0) {
    // The host's count stops at 2 GiB.
    std::snprintf(text, sizeof text, "The new files need %lld KB on %s, %s%ld KB are free.",
                  static_cast<long long>((need + 1023) / 1024), typed, free == INT32_MAX ? "more than " : "",
                  static_cast<long>(free / 1024));
    line(text);
    if (need > free) would = false;
  }
  line(would ? "A conversion would complete." : "A conversion would not complete.");
  return would;
}

}  // namespace

bool check_asked(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--check") == 0) return true;
  return false;
}

int run_check() {
  Conversion& c = the_check;
  conversion_init(c);
  con_init();
  int status = EXIT_ENDED;
  if (ask_directories(c)) {
    show_page(ready_page);
    if (ask_continue()) status = report_run(c) ? EXIT_DONE : EXIT_FAILED;
  }
  con_restore();
  return status;
}
