// Writes the seed corpus of the conversion target: Kestrova user-information
// and account files (the account file made by the engine), each seed packed
// as convert_fuzz.cpp reads its input.
//
//   make_convert_seeds OUTDIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "isam/isam.h"
#include "records/actrec.h"
#include "records/uirec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes uifile(size_t n) {
  Bytes b(n, 0);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i % 13 == 0 ? 'A' + i % 26 : 0);
  if (n > uirec::BYTE37) b[uirec::BYTE37] = 2;
  if (n > uirec::DISKTYPE) b[uirec::DISKTYPE] = uirec::HARD_DISK;
  return b;
}

enum class Kind { typical, colliding };

// The old account file under `dir`: `n` records of `rec_len` bytes, 8-byte
// primary key at 0, 9-byte secondary key at 8.
void account_file(const std::string& dir, int n, int16_t rec_len, Kind kind) {
  static isam::Engine e;
  isam::engine_init(e);
  if (isam::create_file(e, 0, dir.c_str(), "KVACTFIL", actfile::KEY_LEN, actfile::KEY_OFFSET, rec_len,
                        actfile::GROW_BLOCKS, actfile::N_SECONDARY, actfile::SEC_OFFSETS, actfile::SEC_LENGTHS) != 1 ||
      isam::open_file(e, 0, dir.c_str(), "KVACTFIL") != 1) {
    std::fprintf(stderr, "cannot make KVACTFIL\n");
    std::exit(1);
  }
  std::mt19937 rng(99);
  for (int i = 0; i < n; ++i) {
    Bytes r(static_cast<size_t>(rec_len));
    for (auto& b : r) b = uint8_t(rng());
    if (kind == Kind::typical) {
      const uint8_t firsts[] = {1, 1, 2, 0x81, 3};  // the adjustment, plain, the skip rule
      r[0] = firsts[i % 5];
      r[4] = uint8_t(i % 8);
      r[7] = uint8_t(i % 3);
    } else {
      // Byte 0 of 1 and byte 4 below 4: byte 1 becomes byte 17, so records
      // differing only in byte 1 meet under one new key.
      r[0] = 1;
      r[1] = uint8_t(i);
      r[2] = r[3] = 0;
      r[4] = 2;
      r[5] = r[6] = r[7] = 0;
      r[17] = 9;
    }
    isam::add_record(e, 0, r.data());
  }
  isam::close_file(e, 0);
}

struct Seed {
  const char* name;
  size_t ui_len;  // 0: no KVUIFIL.DAT
  int records;    // -1: no account file
  int16_t rec_len;
  Kind kind;
};

const Seed kSeeds[] = {
    {"typical", uirec::SIZE, 40, actfile::KV_RECORD_LEN, Kind::typical},
    {"no_accounts", uirec::SIZE, 0, actfile::KV_RECORD_LEN, Kind::typical},
    {"keys_meet_after_conversion", uirec::SIZE, 12, actfile::KV_RECORD_LEN, Kind::colliding},
    {"short_uifile", 100, 5, actfile::KV_RECORD_LEN, Kind::typical},
    {"no_account_file", uirec::SIZE, -1, actfile::KV_RECORD_LEN, Kind::typical},
    {"other_record_length", uirec::SIZE, 5, 100, Kind::typical},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_convert_seeds OUTDIR\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  const std::string& dir = fuzzfs::scratch_dir("cvseeds");
  const char* ext[4] = {".IXP", ".IX1", ".IX2", ".DAT"};
  for (const Seed& s : kSeeds) {
    Bytes out;
    if (s.ui_len == 0) {
      fuzzfs::append_part(out, nullptr);
    } else {
      Bytes ui = uifile(s.ui_len);
      fuzzfs::append_part(out, &ui);
    }
    if (s.records >= 0) account_file(dir, s.records, s.rec_len, s.kind);
    fuzzfs::append_files(out, dir, "KVACTFIL", ext, std::size(ext));
    fuzzfs::write_file(std::string(argv[1]) + "/" + s.name, out.data(), out.size());
    std::printf("%s: %zu bytes\n", s.name, out.size());
  }
  return 0;
}
