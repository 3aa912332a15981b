// make_demo KESTROVA_DIR ZELVANTER_DIR
// Writes sample data for trying kv2zv: a Kestrova user-information file
// (KVUIFIL.DAT) and account file (KVACTFIL.IXP, .IX1, .DAT, written through
// the indexed file engine) into the first directory, and the user-information
// file of a fresh Zelvanter installation (ZVUIFIL.DAT) into the second. Both
// directories must exist. The records are of this project's own making.
//
// The account file has the shape of records/actrec.h. Among its records are some that
// the conversion drops (byte 0 with its top bit set, byte 4 = 6, byte 7 not
// zero), some whose key it adjusts (byte 0 = 1), and two that become equal to
// another record once adjusted, so that the conversion leaves them out.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "isam/isam.h"
#include "platform/dos/dos_file.h"
#include "records/actrec.h"
#include "records/uirec.h"

namespace {

uint8_t kv[uirec::SIZE];
uint8_t zv[zv_uirec::SIZE];

void put_text(uint8_t* at, size_t room, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(at, text, n < room ? n : room);
}

void make_kestrova() {
  std::memset(kv, 0, sizeof kv);
  kv[uirec::INSTALLED] = uirec::TRUE;
  kv[uirec::DISKTYPE] = uirec::HARD_DISK;
  kv[uirec::SCREENCOLOR] = uirec::SCREEN_EGA;
  kv[uirec::BYTE37] = 2;
  put_text(kv + 2, 30, "DEMO HOUSEHOLD");
  static const char* const books[] = {"Household", "Savings", "Car", "Holidays"};
  for (size_t k = 0; k < uirec::TABLE1_ENTRIES; ++k) {
    uint8_t* e = kv + uirec::TABLE1 + k * uirec::TABLE1_ENTRY;
    e[0] = static_cast<uint8_t>(k + 1);
    put_text(e + 1, uirec::TABLE1_ENTRY - 1, books[k]);
  }
  static const char* const groups[] = {"Rent", "Food", "Power", "Phone", "Fuel", "Insurance",
                                       "Clothes", "Doctor", "Gifts", "Books", "Garden",
                                       "Repairs", "Taxes", "Salary", "Interest", "Other"};
  for (size_t k = 0; k < uirec::TABLE2_ENTRIES; ++k) {
    uint8_t* e = kv + uirec::TABLE2 + k * uirec::TABLE2_ENTRY;
    e[0] = static_cast<uint8_t>(k + 1);
    e[1] = static_cast<uint8_t>(k < 13 ? 'E' : 'I');
    put_text(e + 2, 30, groups[k]);
    char amount[11];
    std::snprintf(amount, sizeof amount, "%010u", static_cast<unsigned>(100 * (k + 1)));
    std::memcpy(e + 32, amount, 10);
  }
  for (size_t k = 0; k < uirec::TABLE3_ENTRIES; ++k) {
    uint8_t* e = kv + uirec::TABLE3 + k * uirec::TABLE3_ENTRY;
    e[0] = static_cast<uint8_t>(k + 1);
    char name[33];
    std::snprintf(name, sizeof name, "Payee %03u", static_cast<unsigned>(k + 1));
    put_text(e + 1, uirec::TABLE3_ENTRY - 1, name);
  }
  kv[uirec::USE_PRTR_REDY_TEST] = 1;
}

// A fresh installation: every table entry numbered, nothing else filled in.
void make_zelvanter() {
  std::memset(zv, 0, sizeof zv);
  zv[uirec::INSTALLED] = uirec::TRUE;
  zv[uirec::DISKTYPE] = uirec::HARD_DISK;
  for (size_t k = 0; k < zv_uirec::TABLE1_ENTRIES; ++k)
    zv[zv_uirec::TABLE1 + k * zv_uirec::TABLE1_ENTRY] = static_cast<uint8_t>(k + 1);
  for (size_t k = 0; k < zv_uirec::TABLE2_ENTRIES; ++k)
    zv[zv_uirec::TABLE2 + k * zv_uirec::TABLE2_ENTRY] = static_cast<uint8_t>(k + 1);
  for (size_t k = 0; k < zv_uirec::TABLE3_ENTRIES; ++k)
    zv[zv_uirec::TABLE3 + k * zv_uirec::TABLE3_ENTRY] = static_cast<uint8_t>(k + 1);
}

constexpr int ACCOUNTS = 300;
constexpr size_t ACTREC = kv_actrec::SIZE;

isam::Engine engine;
uint8_t actrec[ACTREC];

// Account i (1..ACCOUNTS) and its kind: 0 = plain, 1 = adjusted with byte 4
// below 4, 2 = adjusted with byte 4 of 4 or more, 3 = dropped.
void make_account(int i, int kind, uint8_t number_hi, uint8_t number_lo) {
  static const char* const names[] = {"Current account", "Savings", "Credit card", "Cash",
                                      "Car loan", "Mortgage", "Holiday fund", "Pension"};
  std::memset(actrec, 0, sizeof actrec);
  actrec[0] = kind == 3 ? 129 : kind == 0 ? 2 : 1;
  actrec[1] = static_cast<uint8_t>(i % 7);
  actrec[2] = number_hi;
  actrec[3] = number_lo;
  actrec[4] = static_cast<uint8_t>(kind == 1 ? i % 4 : kind == 2 ? 4 + i % 3 : kind == 3 ? 6 : 0);
  actrec[5] = static_cast<uint8_t>(i / 100);  // branch, high-order byte first
  actrec[6] = static_cast<uint8_t>(i % 100);
  actrec[7] = kind == 3 ? 1 : 0;
  const char* name = names[i % 8];
  for (int k = 0; k < 7; ++k) actrec[8 + k] = static_cast<uint8_t>(name[k] ? name[k] : ' ');
  actrec[15] = static_cast<uint8_t>('A' + i % 26);
  actrec[16] = static_cast<uint8_t>(i % 5);
  actrec[17] = static_cast<uint8_t>(10 + i % 9);
  const uint32_t balance = static_cast<uint32_t>(i) * 1234u;
  for (int k = 0; k < 4; ++k) actrec[18 + k] = static_cast<uint8_t>(balance >> (8 * k));
  const uint32_t opened = 19800101u + static_cast<uint32_t>(i % 12) * 100u;
  for (int k = 0; k < 4; ++k) actrec[22 + k] = static_cast<uint8_t>(opened >> (8 * k));
  char text[64];
  std::snprintf(text, sizeof text, "%s no. %d", name, i);
  put_text(actrec + 26, 60, text);
  std::snprintf(text, sizeof text, "%010u", balance);
  std::memcpy(actrec + 86, text, 10);
  std::snprintf(text, sizeof text, "Demo account %d, kind %d", i, kind);
  put_text(actrec + 96, 40, text);
}

bool make_accounts(const char* dir) {
  char engine_dir[isam::DIR_MAX_LEN + 1];
  if (std::snprintf(engine_dir, sizeof engine_dir, "%s/", dir) >= static_cast<int>(sizeof engine_dir)) {
    std::fprintf(stderr, "make_demo: %s is too long a directory for the account file\n", dir);
    return false;
  }
  isam::engine_init(engine);
  if (!isam::create_file(engine, 0, engine_dir, "KVACTFIL", actfile::KEY_LEN, actfile::KEY_OFFSET,
                         actfile::KV_RECORD_LEN, actfile::GROW_BLOCKS, actfile::N_SECONDARY, actfile::SEC_OFFSETS,
                         actfile::SEC_LENGTHS) ||
      !isam::open_file(engine, 0, engine_dir, "KVACTFIL")) {
    std::fprintf(stderr, "make_demo: can't make %sKVACTFIL\n", engine_dir);
    return false;
  }
  bool ok = true;
  for (int i = 1; i <= ACCOUNTS; ++i) {
    const int kind = i % 10 == 0 ? 3 : i % 10 == 1 ? 1 : i % 10 == 2 ? 2 : 0;
    make_account(i, kind, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF));
    ok = isam::add_record(engine, 0, actrec) && ok;
  }
  // Two that the adjustment makes equal to a plain one: byte 0 = 1 and byte 4
  // = 4 become byte 0 = 2 and byte 4 = 0.
  for (int i = ACCOUNTS + 1; i <= ACCOUNTS + 2; ++i) {
    make_account(i, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF));
    ok = isam::add_record(engine, 0, actrec) && ok;
    actrec[0] = 1;
    actrec[4] = 4;
    std::memcpy(actrec + 96, "Demo account, same key once converted  ", 40);
    ok = isam::add_record(engine, 0, actrec) && ok;
  }
  isam::close_file(engine, 0);
  if (!ok) std::fprintf(stderr, "make_demo: can't write %sKVACTFIL\n", engine_dir);
  return ok;
}

bool write_file(const char* dir, const char* name, const uint8_t* data, uint16_t n) {
  char path[4096];
  if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path)) return false;
  const int16_t h = dos_create(path);
  if (h < 0) {
    std::fprintf(stderr, "make_demo: can't create %s\n", path);
    return false;
  }
  const bool ok = dos_write(h, data, n) == n;
  if (dos_close(h) != 0 || !ok) {
    std::fprintf(stderr, "make_demo: can't write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_demo KESTROVA_DIR ZELVANTER_DIR\n");
    return 2;
  }
  make_kestrova();
  make_zelvanter();
  if (!write_file(argv[1], "KVUIFIL.DAT", kv, uirec::SIZE)) return 1;
  if (!make_accounts(argv[1])) return 1;
  if (!write_file(argv[2], "ZVUIFIL.DAT", zv, zv_uirec::SIZE)) return 1;
  return 0;
}
