// make_demo KESTROVA_DIR ZELVANTER_DIR
// Writes sample data for trying kv2zv: a Kestrova user-information file
// (KVUIFIL.DAT) into the first directory and the user-information file of a
// fresh Zelvanter installation (ZVUIFIL.DAT) into the second. Both
// directories must exist. The records are of this project's own making.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/dos_file.h"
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
  if (!write_file(argv[2], "ZVUIFIL.DAT", zv, zv_uirec::SIZE)) return 1;
  return 0;
}
