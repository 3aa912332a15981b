// The conversion over arbitrary Kestrova files, from open to close. The input
// is split (length-prefixed parts, see fuzz_files.h) into KVUIFIL.DAT and
// KVACTFIL.IXP, .IX1, .IX2 and .DAT, written into a Kestrova directory; the
// Zelvanter directory holds a former installation. Then the driver's steps
// run as run_conversion runs them, the confirmation taken as given.
//
// Checked, whatever the bytes: no stray access or crash; the Kestrova files
// are unchanged; no work file is left; the Zelvanter directory holds either
// the former files exactly or the complete new ones (ZVUIFIL.DAT whole,
// ZVACTFIL sound). When the old account file is sound and of the known
// layout, the run must complete and carry every record the rules keep.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "convert/accounts.h"
#include "convert/driver.h"
#include "convert/staged/staged_file.h"
#include "fuzz_files.h"
#include "mem_files.h"
#include "isam/isam.h"
#include "isam/verify.h"
#include "records/actrec.h"
#include "records/actrec_convert.h"
#include "platform/dos/dos_file.h"
#include "records/uirec.h"
#include "records/uirec_convert.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

const char* const kKvFiles[5] = {"KVUIFIL.DAT", "KVACTFIL.IXP", "KVACTFIL.IX1", "KVACTFIL.IX2", "KVACTFIL.DAT"};
const char* const kZvFiles[4] = {"ZVUIFIL.DAT", "ZVACTFIL.IXP", "ZVACTFIL.IX1", "ZVACTFIL.DAT"};
const char* const kLogName = "KV2ZV.LOG";  // the report of a complete run

// The directory texts of both installations, kept in memory (the target
// links the memory file layer).
const std::string g_kv = "K:\\KESTROVA\\", g_zv = "Z:\\ZELVA\\";
Bytes g_former[4];       // the former Zelvanter files

// A former Zelvanter installation: a user-information file and an account
// file of a few records, made once by the engine.
void make_former() {
  static isam::Engine e;
  isam::engine_init(e);
  if (isam::create_file(e, 0, g_zv.c_str(), "ZVACTFIL", actfile::KEY_LEN, actfile::KEY_OFFSET,
                        actfile::ZV_RECORD_LEN, actfile::GROW_BLOCKS, actfile::N_SECONDARY, actfile::SEC_OFFSETS,
                        actfile::SEC_LENGTHS) != 1 ||
      isam::open_file(e, 0, g_zv.c_str(), "ZVACTFIL") != 1)
    finding("cannot make the former account file");
  for (int i = 0; i < 20; ++i) {
    uint8_t r[zv_actrec::SIZE];
    for (size_t k = 0; k < zv_actrec::SIZE; ++k) r[k] = uint8_t(i * 31 + k);
    isam::add_record(e, 0, r);
  }
  isam::close_file(e, 0);
  Bytes ui(zv_uirec::SIZE);
  for (size_t i = 0; i < ui.size(); ++i) ui[i] = uint8_t(i * 7);
  fuzzmem::put(g_zv + kZvFiles[0], ui.data(), ui.size());
  for (int i = 0; i < 4; ++i) g_former[i] = fuzzmem::read(g_zv + kZvFiles[i]);
}

void restore_former() {
  fuzzmem::clear_dir(g_zv);
  for (int i = 0; i < 4; ++i) fuzzmem::put(g_zv + kZvFiles[i], g_former[i].data(), g_former[i].size());
}

bool exists(const std::string& p) { return fuzzmem::exists(p); }

// The new keys the rules give for the old file's records, read straight from
// disk by the verifier: records the skip rule drops are left out, and of
// records whose new keys agree only the first is kept.
struct Expect {
  std::set<Bytes> keys;
};
void collect(void* ctx, const uint8_t*, int16_t, uint16_t, const uint8_t* record, int16_t record_len) {
  if (record == nullptr || record_len != actfile::KV_RECORD_LEN) return;
  uint8_t zv[zv_actrec::SIZE];
  if (!convert_account_record(record, zv)) return;
  static_cast<Expect*>(ctx)->keys.insert(Bytes(zv, zv + 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run writes its pages and marks to the console: out of the way, and no
  // terminal to take over.
  if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "r", stdin) == nullptr)
    std::abort();
  make_former();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzmem::clear_dir(g_kv);
  restore_former();
  fuzzfs::Parts parts{data, size};
  // Each Kestrova file's bytes, where they lie in the input.
  const uint8_t* kv[5] = {};
  size_t kv_len[5] = {};
  bool present[5];
  for (int i = 0; i < 5; ++i) {
    present[i] = parts.next(&kv[i], &kv_len[i]);
    if (present[i]) fuzzmem::put(g_kv + kKvFiles[i], kv[i], kv_len[i]);
  }

  // The user-information conversion on buffers of exactly the record sizes.
  {
    Bytes in(uirec::SIZE, 0), out(zv_uirec::SIZE, 0xAA);
    if (present[0] && kv_len[0] != 0) std::memcpy(in.data(), kv[0], kv_len[0] < in.size() ? kv_len[0] : in.size());
    convert_user_info(in.data(), out.data());
    for (size_t i = zv_uirec::TAIL; i < zv_uirec::SIZE; ++i)
      if (out[i] != 0) finding("the new user-information record's tail is not zero");
  }

  // What a sound old account file of the known layout must give.
  isam::verify_summary vs{};
  const bool kv_sound = isam::verify_indexed_file_summary(g_kv.c_str(), "KVACTFIL", nullptr, nullptr, &vs) == 0 &&
                        vs.index[0].record_len == actfile::KV_RECORD_LEN && present[0] &&
                        kv_len[0] >= uirec::HEAD + uirec::HEAD_LEN;
  Expect expect;
  if (kv_sound) isam::verify_walk_index(g_kv.c_str(), "KVACTFIL", 0, collect, nullptr, &expect);

  // The directory texts as typed, with the backslash the driver appends.
  static Conversion c;
  conversion_init(c);
  std::memcpy(c.kv_dir, g_kv.c_str(), g_kv.size() + 1);
  std::memcpy(c.zv_dir, g_zv.c_str(), g_zv.size() + 1);

  // run_conversion without the pages and the confirmation.
  bool placed = false;
  if (open_files(c)) {
    convert_user_info(c.uirec, c.zv_uirec);
    if (write_user_info(c))
      placed = finish_conversion(c);
    else
      close_accounts(c);
  }
  staged_discard_all();
  dos_unlock();  // as run_conversion gives the directory back
  static const bool trace = std::getenv("KV_FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "placed %d, old file sound %d, records kept %zu, left out %u\n", placed, kv_sound,
                 expect.keys.size(), unsigned(c.n_left_out));

  for (int i = 0; i < 5; ++i) {
    if (present[i] != exists(g_kv + kKvFiles[i])) finding("a Kestrova file was made or removed");
    if (present[i] && !fuzzmem::holds(g_kv + kKvFiles[i], kv[i], kv_len[i])) finding("a Kestrova file was changed");
  }
  size_t n_kv = fuzzmem::names_in(g_kv).size();
  size_t n_present = 0;
  for (bool p : present) n_present += p ? 1 : 0;
  if (n_kv != n_present) finding("a file was left in the Kestrova directory");

  for (const std::string& name : fuzzmem::names_in(g_zv)) {
    bool known = false;
    for (const char* z : kZvFiles) known = known || name == z;
    known = known || (placed && name == kLogName);
    if (!known) {
      std::fprintf(stderr, "  left: %s\n", name.c_str());
      finding("a work file was left in the Zelvanter directory");
    }
  }
  if (!placed) {
    for (int i = 0; i < 4; ++i)
      if (!fuzzmem::holds(g_zv + kZvFiles[i], g_former[i].data(), g_former[i].size()))
        finding("a run that did not finish changed a former file");
    if (kv_sound) finding("a sound old account file did not convert");
    return 0;
  }
  if (fuzzmem::size(g_zv + kZvFiles[0]) != long(zv_uirec::SIZE)) finding("the new ZVUIFIL.DAT is not whole");
  std::vector<std::string> problems;
  auto report = [](void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); };
  isam::verify_summary zs{};
  if (isam::verify_indexed_file_summary(g_zv.c_str(), "ZVACTFIL", report, &problems, &zs) != 0) {
    for (const auto& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
    finding("the new account file is not sound");
  }
  if (kv_sound && zs.index[0].entries != int32_t(expect.keys.size()))
    finding("the new account file does not hold every record the rules keep");
  return 0;
}
