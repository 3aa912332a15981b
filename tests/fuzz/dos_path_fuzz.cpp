// DOS path texts typed by a user go through the path mapping: whatever the text,
// the host path stays inside its buffer and is terminated.
#include "platform/dos/dos_file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    auto root = std::filesystem::temp_directory_path() / "kv-fuzz-drive";
    std::filesystem::create_directories(root / "Sub");
    setenv("KV_DRIVE_A", root.c_str(), 1);
    setenv("KV_DRIVE_C", "/", 1);
    return true;
  }();
  (void)ready;
  char text[600];
  size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
  memcpy(text, data, n);
  text[n] = '\0';
  // A small buffer sits inside a larger one so that any overrun shows as changed guard bytes.
  char guarded[96];
  memset(guarded, 0x5a, sizeof guarded);
  char* out = guarded + 16;
  size_t cap = 64;
  if (dos_host_path(text, out, cap)) {
    if (memchr(out, '\0', cap) == nullptr) abort();
  }
  for (size_t i = 0; i < 16; ++i)
    if (guarded[i] != 0x5a || guarded[16 + cap + i] != 0x5a) abort();
  char big[4096];
  if (dos_host_path(text, big, sizeof big) && memchr(big, '\0', sizeof big) == nullptr) abort();
  return 0;
}
