#include "convert/accounts.h"

#include <cstdio>
#include <cstring>

#include "convert/driver.h"
#include "convert/screen.h"
#include "convert/staged_file.h"
#include "platform/console.h"
#include "platform/dos_file.h"

uint8_t kv_actrec[KV_ACTREC_SIZE];
uint8_t zv_actrec[ZV_ACTREC_SIZE];

namespace {

constexpr int16_t ZV_FILE = 1;
constexpr int16_t KV_FILE = 2;
constexpr const char ZV_NAME[] = "ZVACTFIL";
constexpr const char ZV_WORK_NAME[] = "ZVACTFI~";  // what staged_work_name makes of ZVACTFIL
constexpr const char KV_NAME[] = "KVACTFIL";
constexpr const char* const ZV_EXTENSIONS[] = {".IXP", ".IX1", ".DAT"};

constexpr int16_t ZV_KEY_LEN = 8;
constexpr int16_t ZV_KEY_OFFSET = 0;
constexpr int16_t ZV_GROW_BLOCKS = 4;
constexpr int16_t ZV_SECONDARY = 1;
constexpr int16_t zv_sec_offsets[1] = {8};
constexpr int16_t zv_sec_lengths[1] = {9};

// Record numbers are 16-bit: no sound file holds more records than this.
constexpr uint32_t MOST_RECORDS = 65534;

isam::Engine engine;
bool complete = false;
uint32_t write_errors_before = 0;  // failed writes of the program before the account stage
uint32_t left_out = 0;
uint8_t last_key[isam::MAX_KEY_LEN];

bool stack_holds_error() {
  for (int16_t i = 1; i <= isam::status_depth(engine); ++i)
    if (isam::status_entry(engine, i) < 0) return true;
  return false;
}

bool stack_holds(int16_t code) {
  for (int16_t i = 1; i <= isam::status_depth(engine); ++i)
    if (isam::status_entry(engine, i) == code) return true;
  return false;
}

void tell_left_out() {
  char line[96];
  if (left_out == 1)
    std::snprintf(line, sizeof line, "1 account record was left out: another record has the same key.");
  else
    std::snprintf(line, sizeof line, "%lu account records were left out: other records have the same keys.",
                  static_cast<unsigned long>(left_out));
  con_write("\r\n", 2);
  con_puts(line);
  con_write("\r\n", 2);
}

// The old file's records ascend strictly by primary key; one that does not,
// or more records than a file can hold, is a damaged index that could
// otherwise lead the walk round in circles.
bool in_order(uint32_t n_read, int16_t key_off, int16_t key_len) {
  if (n_read > MOST_RECORDS) return false;
  const uint8_t* key = kv_actrec + key_off;
  if (n_read > 1 && std::memcmp(key, last_key, static_cast<size_t>(key_len)) <= 0) return false;
  std::memcpy(last_key, key, static_cast<size_t>(key_len));
  return true;
}

// A damaged old file: the error line, and the way to what it still holds.
void show_unreadable() {
  show_error("can't read KV ACTFILE");
  con_puts(salvage_line);
  con_write("\r\n", 2);
}

}  // namespace

isam::Engine& account_engine() { return engine; }

void init_accounts() {
  isam::engine_init(engine);
  complete = false;
  left_out = 0;
  write_errors_before = dos_write_errors();
}

namespace {
// Whether every write of the run so far went through whole, those whose
// result the engine does not look at included.
bool writes_whole() { return dos_write_errors() == write_errors_before; }
}  // namespace

uint16_t swap_bytes(uint16_t value) {
  return static_cast<uint16_t>(((value & 0xFF) << 8) | (value >> 8));
}

bool convert_account_record(const uint8_t* kv, uint8_t* zv) {
  if ((kv[0] & 128) != 0 && kv[4] == 6 && kv[7] != 0) return false;
  std::memset(zv, 0, ZV_ACTREC_SIZE);
  std::memcpy(zv, kv, 17);
  const uint16_t at5 = static_cast<uint16_t>(zv[5] | (zv[6] << 8));
  zv[15] = static_cast<uint8_t>(swap_bytes(at5) & 0xFF);
  if (zv[0] == 1) {
    if (zv[4] < 4) {
      zv[1] = kv[17];
      zv[4] = static_cast<uint8_t>(zv[4] + 1);
    } else {
      zv[0] = 2;
      zv[4] = static_cast<uint8_t>(zv[4] - 4);
    }
  }
  zv[17] = kv[16];
  std::memcpy(zv + 18, kv + 18, 4);
  std::memcpy(zv + 22, kv + 22, 4);
  std::memcpy(zv + 26, kv + 26, 60);
  std::memcpy(zv + 88, kv + 86, 10);
  std::memcpy(zv + 98, kv + 96, 40);
  return true;
}

bool convert_account_record() { return convert_account_record(kv_actrec, zv_actrec); }

void create_zv_actfile() {
  // The work files are registered before they exist, so that whatever ends the
  // run from here on removes them with the other work files.
  bool staged = true;
  for (const char* ext : ZV_EXTENSIONS) {
    char final_path[STAGED_PATH];
    const int n = std::snprintf(final_path, sizeof final_path, "%s%s%s", zv_dir, ZV_NAME, ext);
    if (n < 0 || static_cast<size_t>(n) >= sizeof final_path || staged_adopt(final_path) < 0) staged = false;
  }
  if (!staged || !isam::create_file(engine, ZV_FILE, zv_dir, ZV_WORK_NAME, ZV_KEY_LEN, ZV_KEY_OFFSET,
                                    static_cast<int16_t>(ZV_ACTREC_SIZE), ZV_GROW_BLOCKS, ZV_SECONDARY,
                                    zv_sec_offsets, zv_sec_lengths)) {
    show_error("can't creat new ZV ACTFILE");
    // Nothing half-made may be opened in its place.
    for (const char* ext : ZV_EXTENSIONS) {
      char work[STAGED_PATH];
      if (std::snprintf(work, sizeof work, "%s%s%s", zv_dir, ZV_WORK_NAME, ext) < static_cast<int>(sizeof work))
        dos_remove(work);
    }
  }
}

bool open_accounts() {
  create_zv_actfile();
  if (!isam::open_file(engine, ZV_FILE, zv_dir, ZV_WORK_NAME)) {
    show_error("can't open ZV ACTFILE");
    return false;
  }
  if (!isam::open_file(engine, KV_FILE, kv_dir, KV_NAME)) {
    show_error("can't open KV ACTFILE");
    close_accounts();
    return false;
  }
  const int16_t key_off = isam::primary_key_offset(engine, KV_FILE);
  const int16_t key_len = isam::key_length(engine, KV_FILE, 0);
  if (isam::record_length(engine, KV_FILE) != static_cast<int16_t>(KV_ACTREC_SIZE) || key_off < 0 ||
      key_off + key_len > static_cast<int16_t>(KV_ACTREC_SIZE)) {
    show_error("KV ACTFILE has an unknown record layout");
    close_accounts();
    return false;
  }
  return true;
}

void close_accounts() {
  isam::close_file(engine, KV_FILE);
  isam::close_file(engine, ZV_FILE);
}

void convert_accounts() {
  complete = false;
  left_out = 0;
  const int16_t key_off = isam::primary_key_offset(engine, KV_FILE);
  const int16_t key_len = isam::key_length(engine, KV_FILE, 0);
  std::memset(kv_actrec, 0, sizeof kv_actrec);
  isam::position_cursor(engine, KV_FILE, 0, isam::POS_GE, kv_actrec);
  uint32_t n_read = 0;
  while (isam::next_record(engine, KV_FILE, 0, kv_actrec)) {
    put_mark();
    if (stack_holds_error() || !in_order(++n_read, key_off, key_len)) {
      show_unreadable();
      return;
    }
    if (!convert_account_record()) continue;
    const bool added = isam::add_record(engine, ZV_FILE, zv_actrec);
    if (added && !stack_holds_error() && writes_whole()) continue;
    if (!added && !stack_holds_error() && writes_whole() && stack_holds(isam::DUPLICATE_KEY)) {
      ++left_out;  // the key is present: the first record stays
      continue;
    }
    if (stack_holds(isam::DISK_FULL) || stack_holds(isam::DATA_FILE_FULL))
      show_error("no room left for ZV ACTFILE");
    else
      show_error("can't write ZV ACTFILE");
    return;
  }
  if (isam::status_top(engine) != isam::END_OF_INDEX) {
    show_unreadable();
    return;
  }
  if (left_out > 0) tell_left_out();
  complete = true;
}

bool name_account_file() {
  // The index header begins with the base name, 8 characters and a zero.
  static const uint8_t name_field[isam::NAME_MAX_LEN + 1] = {'Z', 'V', 'A', 'C', 'T', 'F', 'I', 'L', 0};
  bool ok = true;
  int16_t handles[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    char work[STAGED_PATH];
    const int n = std::snprintf(work, sizeof work, "%s%s%s", zv_dir, ZV_WORK_NAME, ZV_EXTENSIONS[i]);
    handles[i] = n > 0 && static_cast<size_t>(n) < sizeof work ? dos_open(work, DosAccess::read_write) : -1;
    if (handles[i] < 0 || dos_write_at(handles[i], name_field, sizeof name_field, 0) != sizeof name_field)
      ok = false;
  }
  dos_disk_reset();
  for (int16_t h : handles)
    if (h >= 0 && dos_close(h) != 0) ok = false;
  ok = ok && writes_whole();
  if (!ok) show_error("can't write ZV ACTFILE");
  return ok;
}

bool accounts_complete() { return complete; }
uint32_t accounts_left_out() { return left_out; }
