// Salvage over arbitrary files. The input is split into the bytes of F.IXP,
// F.IX1, F.IX2 and F.DAT (length-prefixed parts, see fuzz_files.h), kept in
// memory; anything after them is not used.
//
// Every input: salvage into an empty directory. Whatever the bytes, no stray
// access, no crash, no hang; the damaged files are unchanged; every slot
// judged gets exactly one fate; new files, when made, verify sound. When the
// verifier finds the damaged files sound, every record in use comes back and
// nothing is lost or in doubt.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "isam/salvage.h"
#include "isam/verify.h"
#include "mem_files.h"

namespace {

const char* const kExt[4] = {".IXP", ".IX1", ".IX2", ".DAT"};

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

// A new data file grows by grow_blocks x 512 bytes at a time: huge values
// would make every input write megabytes without reaching more code.
bool grows_too_much(const uint8_t* p, size_t n) {
  return n >= 31 && (p[29] | (p[30] << 8)) > 64 && (p[30] & 0x80) == 0;
}

}  // namespace

// Inputs of at most 8 KiB unless the run asks for another -max_len. Every
// slot is a record for the engine to add to the new files, and that is where
// the time of an input goes: larger data files bring more slots of the same
// kinds, not other paths. The seeds (the engine target's of at most 8 KiB:
// trees of one and two levels with data files, free chains and free nodes,
// up to two secondary indexes, keys only) fit whole. libFuzzer reads its
// flags after this call, so the default goes in front of the run's own.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char max_len[] = "-max_len=8192";
  static std::vector<char*> args;
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, max_len);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = "M:\\IN\\", out = "M:\\OUT\\";
  mem_files_clear();
  fuzzfs::Parts parts{data, size};
  // Each damaged file's bytes, where they lie in the input.
  const uint8_t* bytes[4] = {};
  size_t len[4] = {};
  bool present[4];
  for (int i = 0; i < 4; ++i) {
    present[i] = parts.next(&bytes[i], &len[i]);
    if (present[i]) {
      if (i < 3 && grows_too_much(bytes[i], len[i])) return 0;
      fuzzmem::put(in + "F" + kExt[i], bytes[i], len[i]);
    }
  }

  isam::verify_summary before{};
  const bool sound = isam::verify_indexed_file_summary(in.c_str(), "F", nullptr, nullptr, &before) == 0;

  static isam::salvage_result r;
  isam::SalvageOutcome o = isam::salvage_indexed_file(in.c_str(), "F", out.c_str(), nullptr, nullptr, &r);

  for (int i = 0; i < 4; ++i) {
    std::string path = in + "F" + kExt[i];
    if (present[i] ? !fuzzmem::holds(path, bytes[i], len[i]) : fuzzmem::exists(path))
      finding("the damaged files changed");
  }
  if (o == isam::SALVAGE_MISUSE) finding("misuse reported for sound arguments");
  if (o == isam::SALVAGE_REFUSED) {
    if (r.why[0] == '\0') finding("a refusal without a reason");
    if (sound && before.index[0].record_len != 0) finding("a sound file with a data file is refused");
    return 0;
  }
  int64_t fates = 0;
  for (int f = 0; f < isam::FATE_COUNT; ++f) fates += r.count[f];
  if (fates != r.slots_looked_at) finding("a slot judged twice or not at all");
  if (!r.new_files_sound) finding("the new files are not sound");
  if (isam::verify_indexed_file(out.c_str(), "F", nullptr, nullptr) != 0) finding("the verifier finds the new files unsound");
  if (sound) {
    if (isam::salvage_lost(r) != 0 || r.count[isam::FATE_DOUBTFUL] != 0) finding("a sound file loses records or doubts them");
    if (r.count[isam::FATE_BROUGHT_BACK] != before.data.slots_in_use) finding("a sound file's records do not all come back");
  }
  return 0;
}
