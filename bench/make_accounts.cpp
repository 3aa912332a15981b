// make_accounts DIR COUNT
// Writes a Kestrova account file KVACTFIL (the shape of records/actrec.h) of
// COUNT records into DIR through the
// engine, keys added in a scattered order, for timing the conversion.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "isam/isam.h"
#include "records/actrec.h"

namespace {
isam::Engine engine;
uint8_t rec[kv_actrec::SIZE];
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_accounts DIR COUNT\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  if (count < 0 || count > 65534) {
    std::fprintf(stderr, "make_accounts: COUNT must be 0..65534\n");
    return 2;
  }
  char dir[isam::DIR_MAX_LEN + 1];
  if (std::snprintf(dir, sizeof dir, "%s/", argv[1]) >= static_cast<int>(sizeof dir)) return 2;
  isam::engine_init(engine);
  if (!isam::create_file(engine, 0, dir, "KVACTFIL", actfile::KEY_LEN, actfile::KEY_OFFSET, actfile::KV_RECORD_LEN,
                         actfile::GROW_BLOCKS, actfile::N_SECONDARY, actfile::SEC_OFFSETS, actfile::SEC_LENGTHS) ||
      !isam::open_file(engine, 0, dir, "KVACTFIL")) {
    std::fprintf(stderr, "make_accounts: can't make %sKVACTFIL\n", dir);
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    const uint32_t n = static_cast<uint32_t>((i * 40503L) % 65536L);  // every number once, scattered
    for (size_t k = 0; k < sizeof rec; ++k) rec[k] = static_cast<uint8_t>(n * 13 + k);
    rec[0] = static_cast<uint8_t>(n % 3);  // plain and adjusted keys
    rec[1] = 0;
    rec[2] = static_cast<uint8_t>(n >> 8);
    rec[3] = static_cast<uint8_t>(n);
    rec[4] = 0;
    if (!isam::add_record(engine, 0, rec)) {
      std::fprintf(stderr, "make_accounts: add %ld refused (%d)\n", i, isam::status_top(engine));
      return 1;
    }
  }
  isam::close_file(engine, 0);
  return 0;
}
