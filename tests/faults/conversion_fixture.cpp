/*
 * Builds the two directories that a kv2zv run converts between, and starts that run. Each
 * directory is emptied and refilled from seeded generators, so the same base, count and seed give
 * the same record bytes. Account files are made through the shared static engine, one after the
 * other in its slot 0, and each is closed before the next is created. The run then sees the pair
 * as drives A and B through its environment.
 */
#include "tests/faults/conversion_fixture.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

#include "isam/isam.h"
#include "records/actrec.h"
#include "records/uirec.h"
#include "tests/harness/files.h"

#ifndef KV2ZV
#error "KV2ZV must name the kv2zv program"
#endif

namespace ft {

namespace {

isam::Engine engine;  // large: static, as in the programs

constexpr int16_t KV_ACTREC = actfile::KV_RECORD_LEN;
constexpr int16_t ZV_ACTREC = actfile::ZV_RECORD_LEN;

// One old account record; kinds: 0 plain, 1 adjusted up (byte 0 = 1, byte 4
// < 4), 2 adjusted down (byte 0 = 1, byte 4 >= 4), 3 dropped by the skip rule.
void old_account(uint8_t* r, int i, std::mt19937& rng) {
  std::memset(r, 0, KV_ACTREC);
  // Of every ten records seven are plain and one is of each other kind: i = 20 gives 3, 21 gives
  // 1, 22 gives 2.
  const int kind = i % 10 == 0 ? 3 : i % 10 == 1 ? 1 : i % 10 == 2 ? 2 : 0;
  // Plain records get 3 to 52 here, so they never collide with the 1 or 0x85 that marks the other
  // kinds.
  r[0] = kind == 1 || kind == 2 ? 1 : kind == 3 ? 0x85 : static_cast<uint8_t>(3 + i % 50);
  r[1] = static_cast<uint8_t>(i >> 8);
  r[2] = static_cast<uint8_t>(i & 0xFF);
  r[3] = static_cast<uint8_t>(rng());
  // Kind 1 stays within 0 to 3 and kind 2 within 4 to 10: i = 11 gives 3, i = 12 gives 4 + 5 = 9.
  r[4] = static_cast<uint8_t>(kind == 1 ? i % 4 : kind == 2 ? 4 + i % 7 : kind == 3 ? 6 : rng());
  r[5] = static_cast<uint8_t>(rng());
  r[6] = static_cast<uint8_t>(rng());
  r[7] = kind == 3 ? 1 : static_cast<uint8_t>(rng() % 2);
  for (int k = 8; k < KV_ACTREC; ++k) r[k] = static_cast<uint8_t>(rng());
}

bool make_indexed(const std::string& dir, const char* name, int16_t record_len, int records, unsigned seed,
                  bool old_layout) {
  const std::string engine_dir = harness::dos_dir(dir);
  isam::engine_init(engine);
  if (!isam::create_file(engine, 0, engine_dir.c_str(), name, actfile::KEY_LEN, actfile::KEY_OFFSET, record_len,
                         actfile::GROW_BLOCKS, actfile::N_SECONDARY, actfile::SEC_OFFSETS, actfile::SEC_LENGTHS))
    return false;
  if (!isam::open_file(engine, 0, engine_dir.c_str(), name)) return false;
  std::mt19937 rng(seed);
  // Bounds record_len: both layouts must fit in 512 bytes.
  uint8_t rec[512];
  for (int i = 1; i <= records; ++i) {
    if (old_layout) {
      old_account(rec, i, rng);
    } else {
      for (int k = 0; k < record_len; ++k) rec[k] = static_cast<uint8_t>(rng());
    }
    isam::add_record(engine, 0, rec);  // a key met twice is simply left out
    // First reached at i = 97, so a fixture of 30 accounts has no such pair. Bytes other than 0
    // and 4 stay those of the record just added.
    if (old_layout && i % 97 == 0) {
      // One that becomes equal to a plain record once adjusted: byte 0 = 1
      // and byte 4 = 4 turn into byte 0 = 2 and byte 4 = 0.
      rec[0] = 2;
      rec[4] = 0;
      isam::add_record(engine, 0, rec);
      rec[0] = 1;
      rec[4] = 4;
      isam::add_record(engine, 0, rec);
    }
  }
  isam::close_file(engine, 0);
  return true;
}

}  // namespace

const char* const FULL_RUN_KEYS = "\r\rA:\nB:\n\r";
const char* const ESC_AT_READY_KEYS = "\r\rA:\nB:\n\x1b";

bool make_conversion_fixture(const std::string& base, int accounts, unsigned seed) {
  const std::string kv = base + "/kv", zv = base + "/zv";
  remove_tree(kv);
  remove_tree(zv);
  std::error_code ec;
  std::filesystem::create_directory(base, ec);
  // create_directory also returns false for a directory that already exists, so the trees must be
  // removed first. A failure to make base shows up here too.
  if (!std::filesystem::create_directory(kv, ec) || !std::filesystem::create_directory(zv, ec)) return false;
  std::mt19937 rng(seed);
  std::string ui(uirec::SIZE, '\0');
  for (char& c : ui) c = static_cast<char>(rng());
  write_file(kv + "/KVUIFIL.DAT", ui);
  std::string former(zv_uirec::SIZE, '\0');
  for (char& c : former) c = static_cast<char>(rng());
  write_file(zv + "/ZVUIFIL.DAT", former);
  return make_indexed(kv, "KVACTFIL", KV_ACTREC, accounts, seed + 1, true) &&
         make_indexed(zv, "ZVACTFIL", ZV_ACTREC, 5, seed + 2, false);
}

ProcessResult run_kv2zv(const std::string& base, const std::string& keys, std::vector<std::pair<std::string, std::string>> env,
                        const std::function<bool(const std::string&)>& kill_when) {
  ProcessOptions o;
  o.input = keys;
  o.env = std::move(env);
  // Added after the caller's entries, which keep their order in front.
  o.env.push_back({"KV_DRIVE_A", base + "/kv"});
  o.env.push_back({"KV_DRIVE_B", base + "/zv"});
  o.kill_when = kill_when;
  o.timeout = std::chrono::seconds(120);
  return run_process(KV2ZV, o);
}

bool has_error_line(const ProcessResult& r) { return r.out.find("ERROR: ") != std::string::npos; }

}  // namespace ft
