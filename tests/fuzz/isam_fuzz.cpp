// The engine over arbitrary index and data files. The input is split into the
// bytes of F.IXP, F.IX1, F.IX2 and F.DAT (length-prefixed parts, see
// fuzz_files.h); what follows them is a tape of key and record bytes.
//
// Every input: open; walk every index both ways from each position mode;
// read by key; next_key; a few adds; close; verify. Whatever the bytes, no
// stray access, no crash and no walk longer than the files can hold. When the
// verifier finds the files sound beforehand, the engine must also deliver
// every entry once in key order and leave the files sound after its adds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "mem_files.h"
#include "isam/isam.h"
#include "isam/testing.h"
#include "isam/verify.h"

namespace {

// The files live in memory (the target links the memory file layer), in this
// directory; their paths are made once, not for every input.
const std::string kDir = "M:\\";
const char* const kExt[4] = {".IXP", ".IX1", ".IX2", ".DAT"};
const std::string kPath[4] = {kDir + "F" + kExt[0], kDir + "F" + kExt[1], kDir + "F" + kExt[2], kDir + "F" + kExt[3]};

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

// Bytes drawn from the tail of the input, cycled; zeros when it is empty.
struct Tape {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t byte() {
    if (n == 0) return 0;
    uint8_t b = p[at % n];
    ++at;
    return b;
  }
  void fill(uint8_t* out, size_t len) {
    for (size_t i = 0; i < len; ++i) out[i] = byte();
  }
};

// Most entries the index files on disk could hold: every page a full node of
// the shortest entries. A walk that delivers more has gone round in circles.
long step_bound() {
  long pages = 0;
  for (int i = 0; i < 3; ++i) {
    long n = fuzzmem::size(kPath[i]);
    if (n > 0) pages += n / 512 + 1;
  }
  return pages * 102 + 16;
}

int32_t entries_of(const isam::verify_summary& s, int k) { return s.index[k].entries; }

struct Walk {
  long count = 0;
  bool clean_end = false;  // ended with the end code, not with an error
  bool ordered = true;     // keys delivered in order (checked on keys-only files)
};

// Steps one way until the engine reports the end or an error.
Walk walk(isam::Engine& e, int16_t k, bool forward, std::vector<uint8_t>& buf, long bound) {
  Walk w;
  const int16_t end = forward ? isam::END_OF_INDEX : isam::START_OF_INDEX;
  for (;;) {
    int16_t r = forward ? isam::next_record(e, 0, k, buf.data()) : isam::prev_record(e, 0, k, buf.data());
    if (r != 1) {
      w.clean_end = isam::status_top(e) == end && isam::status_depth(e) == 1;
      if (w.clean_end) {
        // A further step the same way reports the end again.
        r = forward ? isam::next_record(e, 0, k, buf.data()) : isam::prev_record(e, 0, k, buf.data());
        if (r != 0 || isam::status_top(e) != end) finding("a second step past the end does not report the end");
      }
      return w;
    }
    if (++w.count > bound) finding("a walk delivers more entries than the files can hold");
  }
}

// Keys in order, each once, as next_key hands them out from the start.
bool keys_ascending(isam::Engine& e, int16_t k, int16_t key_len, long bound, long* count) {
  const size_t kl = static_cast<size_t>(key_len);
  std::vector<uint8_t> zero(kl, 0), prev(kl), cur(kl);
  std::vector<uint8_t> rec(static_cast<size_t>(isam::record_length(e, 0) ? isam::record_length(e, 0) : key_len));
  // Before the first entry: POS_GE with an all-zero key, one step back.
  isam::position_cursor(e, 0, k, isam::POS_GE, zero.data());
  while (isam::prev_record(e, 0, k, rec.data()) == 1) {
    if (++*count > bound) finding("a walk back to the start does not end");
  }
  *count = 0;
  bool ok = true;
  uint16_t prev_recno = 0;
  while (uint16_t recno = isam::next_key(e, 0, k, cur.data())) {
    if (*count > 0) {
      int c = std::memcmp(prev.data(), cur.data(), kl);
      if (c > 0 || (c == 0 && (k == 0 || prev_recno >= recno))) ok = false;
    }
    prev = cur;
    prev_recno = recno;
    if (++*count > bound) finding("next_key runs on past what the files can hold");
  }
  return ok;
}

// Whether the primary key of `record` is in the file.
bool has_key(isam::Engine& e, const std::vector<uint8_t>& record, std::vector<uint8_t>& buf) {
  return isam::read_by_key(e, 0, 0, record.data() + isam::primary_key_offset(e, 0), buf.data()) == 1;
}

// Deletions and updates of records found by walking the file, and of records
// of the tape (mostly absent keys). On a sound file the results must agree with
// what read_by_key finds before and after. Returns the change in the number of
// records.
int delete_and_update(isam::Engine& e, Tape& tape, std::vector<uint8_t>& rec, bool sound) {
  const int16_t rl = isam::record_length(e, 0);
  const int16_t off = isam::primary_key_offset(e, 0);
  const size_t kl = static_cast<size_t>(isam::key_length(e, 0, 0));
  std::vector<uint8_t> buf(rl != 0 ? static_cast<size_t>(rl) : kl), zero(kl, 0), other(rec.size());
  int change = 0;
  const int rounds = tape.byte() % 5;
  for (int i = 0; i < rounds; ++i) {
    const uint8_t how = tape.byte();
    // A record of the file: the n-th from the start.
    isam::position_cursor(e, 0, 0, isam::POS_GE, zero.data());
    bool found = false;
    for (int n = how % 16; n >= 0; --n) found = isam::next_record(e, 0, 0, buf.data()) == 1;
    if (found && rl == 0) {
      tape.fill(rec.data(), rec.size());
      std::memcpy(rec.data() + off, buf.data(), kl);  // a keys-only file delivers the key
    } else if (found) {
      std::memcpy(rec.data(), buf.data(), rec.size());
    } else {
      tape.fill(rec.data(), rec.size());
    }
    const bool present = has_key(e, rec, buf);
    if (how & 0x80) {
      tape.fill(other.data(), other.size());
      if (how & 0x40) std::memcpy(other.data() + off, rec.data() + off, kl);  // same key, new contents
      const bool other_present = has_key(e, other, buf);
      const bool same_key = std::memcmp(other.data() + off, rec.data() + off, kl) == 0;
      if (isam::update_record(e, 0, rec.data(), other.data()) == 1) {
        if (sound && !present) finding("an update of an absent record succeeds");
        if (sound && !has_key(e, other, buf)) finding("an updated record cannot be read by its key");
        if (sound && other_present && !same_key) finding("an update stores a record over a present key");
      } else if (present && !has_key(e, rec, buf)) {
        change -= 1;  // the old record went, the new one did not come
      }
    } else {
      if (isam::delete_record(e, 0, rec.data()) == 1) {
        if (sound && !present) finding("a delete of an absent record succeeds");
        if (sound && has_key(e, rec, buf)) finding("a deleted record can still be read by its key");
        change -= 1;
      } else if (sound && present && !has_key(e, rec, buf)) {
        finding("a failed delete removed the record");
      }
    }
  }
  return change;
}

// Returns the change in the number of records.
int exercise(isam::Engine& e, Tape& tape, bool sound, const isam::verify_summary& before) {
  const long bound = step_bound();
  const int16_t n_idx = isam::index_count(e, 0);
  const int16_t rl = isam::record_length(e, 0);
  if (n_idx < 1 || n_idx > 3) finding("an open file reports an impossible number of indexes");
  for (int16_t k = 0; k < n_idx; ++k) {
    const int16_t kl = isam::key_length(e, 0, k);
    if (kl < 1 || kl > 30) finding("an open index reports an impossible key length");
    // Buffers of exactly the size the caller owes, so that any overrun shows.
    std::vector<uint8_t> buf(static_cast<size_t>(rl != 0 ? rl : kl));
    std::vector<uint8_t> key(static_cast<size_t>(kl));
    std::vector<uint8_t> zero(static_cast<size_t>(kl), 0);

    isam::position_cursor(e, 0, k, isam::POS_GE, zero.data());
    Walk fw = walk(e, k, true, buf, bound);
    Walk bw = walk(e, k, false, buf, bound);
    if (sound) {
      if (!fw.clean_end || !bw.clean_end) finding("a walk over a sound file ends with an error");
      if (fw.count != entries_of(before, k) || bw.count != entries_of(before, k))
        finding("a walk over a sound file misses or repeats entries");
      long n = 0;
      if (!keys_ascending(e, k, kl, bound, &n) || n != entries_of(before, k))
        finding("next_key over a sound file is out of order or incomplete");
    }
    for (int16_t mode = 1; mode <= 6; ++mode) {
      tape.fill(key.data(), key.size());
      isam::position_cursor(e, 0, k, mode, key.data());
      long steps = 0;
      const int forward_steps = tape.byte() % 4;
      for (int i = 0; i < forward_steps && isam::next_record(e, 0, k, buf.data()) == 1; ++i) ++steps;
      isam::prev_record(e, 0, k, buf.data());
      tape.fill(key.data(), key.size());
      isam::read_by_key(e, 0, k, key.data(), buf.data());
      isam::next_key(e, 0, k, key.data());
      isam::prev_record(e, 0, k, buf.data());
    }
  }

  // Adds: records of the tape; a keys-only file takes its key at key_offset.
  const int32_t key_end = int32_t(isam::primary_key_offset(e, 0)) + isam::key_length(e, 0, 0);
  if (isam::primary_key_offset(e, 0) < 0 || (rl != 0 && key_end > rl))
    finding("an open file's primary key lies outside the record");
  std::vector<uint8_t> rec(static_cast<size_t>(rl != 0 ? rl : key_end));
  int added = delete_and_update(e, tape, rec, sound);
  const int adds = 1 + tape.byte() % 6;
  for (int i = 0; i < adds; ++i) {
    tape.fill(rec.data(), rec.size());
    added += isam::add_record(e, 0, rec.data()) == 1 ? 1 : 0;
  }
  return added;
}



}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mem_files_clear();
  fuzzfs::Parts parts{data, size};
  // Each file's bytes, where they lie in the input.
  const uint8_t* bytes[4] = {};
  size_t len[4] = {};
  bool present[4];
  for (int i = 0; i < 4; ++i) {
    present[i] = parts.next(&bytes[i], &len[i]);
    if (present[i]) fuzzmem::put(kPath[i], bytes[i], len[i]);
  }
  Tape tape{data + parts.pos, size - parts.pos};

  isam::verify_summary before{};
  const bool sound = isam::verify_indexed_file_summary(kDir.c_str(), "F", nullptr, nullptr, &before) == 0;

  static isam::Engine e;  // large; reset to its starting state for every input
  isam::engine_init(e);
  // A page cache of a size the tape picks: none (every transfer to the file
  // layer at once), a few pages (evictions on every step), or a few hundred.
  // Small caches keep each input's closes short, which scan every cached page.
  static const int32_t kCachePages[6] = {0, 1, 3, 16, 64, 256};
  if (isam::set_cache_pages(e, kCachePages[tape.byte() % 6]) != 1) finding("an empty cache cannot be resized");
  int added = 0;
  int16_t n_idx = 0;
  if (isam::open_file(e, 0, kDir.c_str(), "F") != 1) {
    if (isam::file_is_open(e, 0)) finding("a failed open leaves the file open");
    if (isam::status_top(e) == 0) finding("a failed open gives no reason");
    if (sound) finding("a file the verifier finds sound does not open");
  } else {
    n_idx = isam::index_count(e, 0);
    added = exercise(e, tape, sound, before);
    isam::close_file(e, 0);
    if (isam::file_is_open(e, 0)) finding("close leaves the file open");
    // Every index block is free again: a second engine-wide open works.
    if (isam::testing::blocks_in_use(e) != 0) finding("close leaves an index block in use");
  }

  std::vector<std::string> problems;
  auto collect = [](void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); };
  isam::verify_summary after = before;
  // Files the engine left byte for byte as they came would be judged exactly
  // as before (often a failed open): only changed files are verified again.
  bool unchanged = true;
  for (int i = 0; i < 4 && unchanged; ++i)
    unchanged = present[i] ? fuzzmem::holds(kPath[i], bytes[i], len[i]) : !fuzzmem::exists(kPath[i]);
  // Only a sound file's problems are looked at: the others are counted alone.
  if (!unchanged) isam::verify_indexed_file_summary(kDir.c_str(), "F", sound ? collect : nullptr, &problems, &after);
  if (sound && !problems.empty()) {
    for (const auto& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
    finding("the engine's adds leave a sound file damaged");
  }
  if (sound)
    for (int16_t k = 0; k < n_idx; ++k)
      if (after.index[k].entries != before.index[k].entries + added)
        finding("an index of a sound file lacks an entry of an added record, or holds one too many");
  return 0;
}
