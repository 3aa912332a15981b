// The printer status on Windows: KV_PRINTER names a status trace (a regular
// file), as on Linux; there is no parallel-port driver to ask, so anything
// else is no printer.
#include "platform/dos/bios_printer.h"

#include <windows.h>

#include <cstdlib>

namespace {

enum class Kind { unopened, none, trace };

Kind g_kind = Kind::unopened;
HANDLE g_file = nullptr;

// The trace is read in blocks; g_last is the status of the most recent read.
unsigned char g_block[512];
DWORD g_block_len = 0;
DWORD g_block_pos = 0;
bool g_trace_done = false;
uint8_t g_last = BIOS_PRN_TIMEOUT;

void open_printer() {
  g_kind = Kind::none;
  const char* name = std::getenv("KV_PRINTER");
  if (name == nullptr || name[0] == '\0') return;
  wchar_t wide[1024];
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 1024) <= 0) return;
  const HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return;
  }
  g_file = h;
  g_kind = Kind::trace;
}

uint8_t next_trace_status() {
  if (g_block_pos >= g_block_len && !g_trace_done) {
    DWORD n = 0;
    if (!ReadFile(g_file, g_block, sizeof g_block, &n, nullptr) || n == 0) {
      g_trace_done = true;  // the last status repeats from now on
    } else {
      g_block_len = n;
      g_block_pos = 0;
    }
  }
  if (g_block_pos < g_block_len) g_last = g_block[g_block_pos++];
  return g_last;
}

}  // namespace

uint8_t bios_printer_status() {
  if (g_kind == Kind::unopened) open_printer();
  return g_kind == Kind::trace ? next_trace_status() : BIOS_PRN_TIMEOUT;
}

void bios_printer_reset() {
  if (g_file != nullptr) CloseHandle(g_file);
  g_file = nullptr;
  g_kind = Kind::unopened;
  g_block_len = 0;
  g_block_pos = 0;
  g_trace_done = false;
  g_last = BIOS_PRN_TIMEOUT;
}
