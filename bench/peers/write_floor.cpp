// The floor for the conversion: write_floor FILE BYTES writes BYTES bytes to
// FILE in transfers of 64,512 bytes, flushes it to the disk, and reads it
// back whole, through the same platform layer as kv2zv.
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos_file.h"

namespace {
constexpr uint16_t CHUNK = 64512;
char block[CHUNK];
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_floor FILE BYTES\n");
    return 2;
  }
  const long total = std::strtol(argv[2], nullptr, 10);
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>(i * 7);
  const int16_t h = dos_create(argv[1]);
  if (h < 0) return 1;
  for (long done = 0; done < total;) {
    const uint16_t n = static_cast<uint16_t>(total - done < CHUNK ? total - done : CHUNK);
    if (dos_write_at(h, block, n, static_cast<uint32_t>(done)) != n) return 1;
    done += n;
  }
  dos_disk_reset();  // flushes the file to the disk
  long back = 0;
  for (int32_t r; (r = dos_read_at(h, block, CHUNK, static_cast<uint32_t>(back))) > 0;) back += r;
  dos_close(h);
  return back == total ? 0 : 1;
}
