// The engine on the account file's shape: 65,533 records (every slot one data
// file gives) of 138 bytes with an 8-byte primary and a 9-byte secondary key.
// Counters: transfers (reads + writes through the platform layer, each one
// system call) per record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/dos/dos_file.h"
#include "platform/testing/dos_fault.h"
#include "records/actrec.h"

namespace {

// Measures adding, scanning and keyed reading on one indexed file in the temp directory, with N
// records to an iteration. fill builds the file from the keys order gives it and closes it again,
// so the two read benchmarks call it once before their timed loop and then reopen the file. The
// transfer counters are reset within each pass, so the ratios reported are those of the last
// iteration.
constexpr int N = 65533;
constexpr int REC = actfile::ZV_RECORD_LEN;

// The directory is made on the first call only; the trailing slash is there because the engine
// gets directory and file name as separate strings.
std::string bench_dir() {
  static std::string dir = [] {
    auto p = std::filesystem::temp_directory_path() / "isam_bench";
    std::filesystem::create_directories(p);
    return p.string() + "/";
  }();
  return dir;
}

void make_record(uint32_t n, uint8_t* r) {
  std::fill(r, r + REC, uint8_t(n));
  // High byte first, so that comparing bytes orders the keys as numbers: 258 ends in 1, 2 and
  // sorts after 255, which ends in 0, 255.
  for (int i = 0; i < 8; ++i) r[i] = uint8_t(uint64_t(n) >> (8 * (7 - i)));
  // Secondary key: the number spelled differently, so the two orders differ.
  uint32_t s = n * 2654435761u;
  r[8] = 0;
  for (int i = 0; i < 8; ++i) r[9 + i] = uint8_t(uint64_t(s) >> (8 * (7 - i % 4)));
}

std::vector<uint32_t> order(bool random) {
  std::vector<uint32_t> v(N);
  for (int i = 0; i < N; ++i) v[size_t(i)] = uint32_t(i + 1);
  // The fixed seed repeats the same order in each call, so runs can be compared.
  if (random) std::shuffle(v.begin(), v.end(), std::mt19937(42));
  return v;
}

// Creates and fills ZVACTFIL in the bench directory; returns transfers made.
uint64_t fill(isam::Engine& e, const std::vector<uint32_t>& keys) {
  isam::engine_init(e);
  isam::create_file(e, 1, bench_dir().c_str(), "ZVACTFIL", actfile::KEY_LEN, actfile::KEY_OFFSET, REC,
                    actfile::GROW_BLOCKS, actfile::N_SECONDARY, actfile::SEC_OFFSETS, actfile::SEC_LENGTHS);
  isam::open_file(e, 1, bench_dir().c_str(), "ZVACTFIL");
  // Reset after the create and the open, and read before the close, so only transfers made during
  // the adds are counted, though the benchmark's time covers all of it.
  dos_fault_reset();
  uint8_t r[REC];
  for (uint32_t k : keys) {
    make_record(k, r);
    if (isam::add_record(e, 1, r) != 1) std::abort();
  }
  uint64_t transfers = dos_fault_count(DosFaultOp::read) + dos_fault_count(DosFaultOp::write);
  isam::close_file(e, 1);
  return transfers;
}

void add_records(benchmark::State& state, bool random) {
  auto e = std::make_unique<isam::Engine>();
  std::vector<uint32_t> keys = order(random);
  uint64_t transfers = 0;
  for (auto _ : state) transfers = fill(*e, keys);
  state.counters["syscalls_per_add"] = double(transfers) / N;
  state.counters["records"] = N;
}

void BM_AddAscending(benchmark::State& state) { add_records(state, false); }
void BM_AddRandom(benchmark::State& state) { add_records(state, true); }

void BM_ScanNextRecord(benchmark::State& state) {
  auto e = std::make_unique<isam::Engine>();
  fill(*e, order(true));
  isam::open_file(*e, 1, bench_dir().c_str(), "ZVACTFIL");
  // The keys run from 1 to N, so an all-zero key with POS_GE starts the scan at the first record.
  uint8_t zero[8] = {}, r[REC];
  uint64_t transfers = 0;
  for (auto _ : state) {
    dos_fault_reset();
    isam::position_cursor(*e, 1, 0, isam::POS_GE, zero);
    int n = 0;
    while (isam::next_record(*e, 1, 0, r) == 1) ++n;
    // The loop above stops on any result but 1, a failure included; the count tells a full scan
    // from a short one.
    if (n != N) std::abort();
    transfers = dos_fault_count(DosFaultOp::read) + dos_fault_count(DosFaultOp::write);
  }
  state.counters["syscalls_per_record"] = double(transfers) / N;
  isam::close_file(*e, 1);
}

void BM_ReadByKeyRandom(benchmark::State& state) {
  auto e = std::make_unique<isam::Engine>();
  // Has to come before the cache size is set, as fill runs engine_init on the same engine.
  fill(*e, order(true));
  // The engine's cache as the programs have it.
  isam::set_cache_pages(*e, int32_t(state.range(0)));
  isam::open_file(*e, 1, bench_dir().c_str(), "ZVACTFIL");
  std::vector<uint32_t> probes = order(true);
  // A second shuffle with another seed, so the probes don't follow the order in which the records
  // were added.
  std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  uint8_t key[8], r[REC];
  uint64_t transfers = 0;
  for (auto _ : state) {
    dos_fault_reset();
    for (uint32_t k : probes) {
      for (int i = 0; i < 8; ++i) key[i] = uint8_t(uint64_t(k) >> (8 * (7 - i)));
      if (isam::read_by_key(*e, 1, 0, key, r) != 1) std::abort();
    }
    transfers = dos_fault_count(DosFaultOp::read) + dos_fault_count(DosFaultOp::write);
  }
  state.counters["syscalls_per_read"] = double(transfers) / N;
  isam::close_file(*e, 1);
}

// One iteration is a pass over the whole file, so the times shown are per N records.
BENCHMARK(BM_AddAscending)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddRandom)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanNextRecord)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadByKeyRandom)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ArgName("cache_pages")
    ->Arg(isam::DEFAULT_CACHE_PAGES);

}  // namespace

BENCHMARK_MAIN();
