#include "install/uifile.h"

#include <cstring>

#include "platform/dos/dos_file.h"

namespace {

constexpr const char* UIFILE_NAME = "KVUIFIL.DAT";

uint8_t g_rec[uirec::SIZE];
int16_t g_handle = -1;
bool g_read = false;

void store_byte(size_t offset, uint8_t v) {
  if (g_read) g_rec[offset] = v;
}

void update_byte(size_t offset, uint8_t v) {
  if (!open_uifile()) return;
  if (read_uirec()) {
    store_byte(offset, v);
    write_uirec();
  }
  close_uifile();
}

}  // namespace

uint8_t* uirec_buffer() { return g_rec; }

bool open_uifile() {
  std::memset(g_rec, 0, sizeof g_rec);
  g_read = false;
  // Opened for reading and writing only: a read-only file is left as it is,
  // and a missing one is not created.
  g_handle = dos_open(UIFILE_NAME, DosAccess::read_write);
  return g_handle >= 0;
}

bool read_uirec() {
  if (g_handle < 0) return false;
  uint32_t got = 0;
  while (got < uirec::SIZE) {
    int32_t n = dos_read_at(g_handle, g_rec + got, static_cast<uint16_t>(uirec::SIZE - got), got);
    if (n < 0) {
      // Half a record written back would replace the rest with zeros.
      std::memset(g_rec, 0, sizeof g_rec);
      return false;
    }
    if (n == 0) break;  // a short file: the rest of the record stays zero
    got += static_cast<uint32_t>(n);
  }
  g_read = true;
  return true;
}

bool write_uirec() {
  if (g_handle < 0 || !g_read) return false;
  uint32_t put = 0;
  while (put < uirec::SIZE) {
    int32_t n = dos_write_at(g_handle, g_rec + put, static_cast<uint16_t>(uirec::SIZE - put), put);
    if (n <= 0) return false;
    put += static_cast<uint32_t>(n);
  }
  return true;
}

void close_uifile() {
  if (g_handle >= 0) dos_close(g_handle);
  g_handle = -1;
}

void set_disktype(int16_t n) { update_byte(uirec::DISKTYPE, static_cast<uint8_t>(n - 1)); }

void set_screencolor(uint8_t v) { update_byte(uirec::SCREENCOLOR, v); }

void set_installed(uint8_t v) { update_byte(uirec::INSTALLED, v); }

void store_use_prtr_redy_test(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  store_byte(uirec::USE_PRTR_REDY_TEST, static_cast<uint8_t>(u & 0xFF));
  store_byte(uirec::USE_PRTR_REDY_TEST + 1, static_cast<uint8_t>(u >> 8));
}
