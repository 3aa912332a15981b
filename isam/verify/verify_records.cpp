// The verifier's half that judges the data file and the records against the
// indexes: the header fields that describe the records, the data file's
// header and free chain, every entry against the slot it names, and the slots
// and records that no entry accounts for.
#include "isam/verify_internal.h"

#include <cstdio>

#include "isam/slot_batch.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host_thread.h"

namespace isam::verify_impl {

uint64_t sec_key_hash[2][65536];

namespace {
// The key of the primary entry that names each slot, key_len bytes apiece.
uint8_t entry_keys[65536 * MAX_KEY];
}  // namespace

void check_primary_header(State& g) {
  const verify_index_info& h = g.ix[0].info;
  const char* l = g.ix[0].label;
  g.record_len = h.record_len;
  g.pkey_off = h.key_offset;
  g.pkey_len = h.key_len;
  int nsec = h.n_secondary;
  if (nsec < 0 || nsec > 2) {
    problem(g, "%s: n_secondary %d lies outside 0..2", l, nsec);
    nsec = 0;
  }
  g.n_index = h.record_len == 0 ? 1 : 1 + nsec;
  if (h.key_offset < 0 && h.record_len == 0)
    problem(g, "%s: key_offset %d is negative", l, h.key_offset);
  if (h.record_len == 0) return;
  bool ok = g.ix[0].walkable;
  if (h.record_len < 0 || h.record_len > MAX_RECORD) {
    problem(g, "%s: record_len %d lies outside 0..512", l, h.record_len);
    ok = false;
    g.n_index = 1;
  } else if (h.key_offset < 0 || h.key_offset + h.key_len + 2 > h.record_len) {
    problem(g, "%s: record_len %d cannot hold the primary key (offset %d, %d bytes) and the free link after it", l,
            h.record_len, h.key_offset, h.key_len);
    ok = false;
  } else if (h.record_len < DAT_HEADER_LEN) {
    problem(g, "%s: record_len %d is below 6: slot 1 overlaps the data file header", l, h.record_len);
  }
  if (h.grow_blocks < 1) {
    problem(g, "%s: grow_blocks %d is below 1", l, h.grow_blocks);
    ok = false;
  }
  g.ix[0].key_in_record = ok;
  g.dat_ok = ok;  // confirmed or withdrawn once the data file header is read
}

void check_secondary_header(State& g, int k) {
  Index& x = g.ix[k];
  const verify_index_info& h = x.info;
  const verify_index_info& p = g.ix[0].info;
  const char* l = x.label;
  if (h.n_secondary != p.n_secondary)
    problem(g, "%s: n_secondary %d differs from the primary index's %d", l, h.n_secondary, p.n_secondary);
  if (h.record_len != p.record_len)
    problem(g, "%s: record_len %d differs from the primary index's %d", l, h.record_len, p.record_len);
  if (h.grow_blocks != p.grow_blocks)
    problem(g, "%s: grow_blocks %d differs from the primary index's %d", l, h.grow_blocks, p.grow_blocks);
  x.key_in_record = x.walkable && h.key_offset >= 0 && h.key_offset + h.key_len <= g.record_len;
  if (x.walkable && !x.key_in_record)
    problem(g, "%s: the key (offset %d, %d bytes) does not lie inside the %d-byte record", l, h.key_offset, h.key_len,
            static_cast<int>(g.record_len));
}

void open_data(State& g) {
  verify_data_info& d = g.dat;
  d.file_size = -1;
  d.examined = true;
  char path[PATH_CAP];
  if (!make_path(g, ".DAT", path)) {
    problem(g, "%s: the path is too long", g.dat_label);
    g.dat_ok = false;
    return;
  }
  g.dat_handle = dos_open(path, DosAccess::read);
  if (g.dat_handle < 0) {
    open_failed(g, g.dat_label, path);
    g.dat_ok = false;
    return;
  }
  d.file_size = dos_file_size(g.dat_handle);
  uint8_t raw[DAT_HEADER_LEN];
  if (dos_read_at(g.dat_handle, raw, DAT_HEADER_LEN, 0) != DAT_HEADER_LEN) {
    problem(g, "%s: the 6-byte header cannot be read whole (file of %d bytes)", g.dat_label,
            static_cast<int>(d.file_size));
    g.dat_ok = false;
    return;
  }
  d.present = true;
  d.next_new = get_u16(raw);
  d.free_head = get_u16(raw + 2);
  d.grow_count = get_u16(raw + 4);
  const char* l = g.dat_label;
  if (d.next_new < 1) {
    problem(g, "%s: next_new is 0", l);
    g.dat_ok = false;
  } else if (d.next_new > MAX_NEXT_NEW) {
    problem(g, "%s: next_new %u lies beyond %d", l, d.next_new, MAX_NEXT_NEW);
  }
  if (d.grow_count < 1) problem(g, "%s: grow_count is 0", l);
  const verify_index_info& p = g.ix[0].info;
  int64_t counted = static_cast<int64_t>(d.grow_count) * p.grow_blocks * PAGE;
  if (p.grow_blocks >= 1 && counted != d.file_size)
    problem(g, "%s: file of %d bytes, but grow_count %u x grow_blocks %d x 512 = %lld", l,
            static_cast<int>(d.file_size), d.grow_count, p.grow_blocks, static_cast<long long>(counted));
  if (g.dat_ok && d.next_new > 1) {
    int64_t end = static_cast<int64_t>(d.next_new) * g.record_len;  // end of slot next_new - 1
    if (end > d.file_size)
      problem(g, "%s: slot %u ends at byte %lld, beyond the end of the file (%d bytes)", l, d.next_new - 1u,
              static_cast<long long>(end), static_cast<int>(d.file_size));
  }
}

void walk_free_chain(State& g) {
  uint32_t slot = g.dat.free_head;
  const char* l = g.dat_label;
  while (slot != 0) {
    if (slot >= g.dat.next_new) {
      problem(g, "%s: the free chain names slot %u, outside the slots handed out (1..%u)", l, slot,
              g.dat.next_new - 1u);
      return;
    }
    if (g.slot_free.test(slot)) {
      problem(g, "%s: the free chain runs into slot %u a second time (a cycle)", l, slot);
      return;
    }
    g.slot_free.set(slot);
    ++g.dat.free_slots;
    if (!read_record(g, slot)) {
      problem(g, "%s: free slot %u cannot be read whole", l, slot);
      return;
    }
    slot = get_u16(g.record + g.pkey_off + g.pkey_len);
  }
}

namespace {

void primary_entry(State& g, const uint8_t* key, uint16_t recno) {
  const Index& x = g.ix[0];
  int32_t n = x.info.key_len;
  char a[2 * MAX_KEY + 1];
  if (g.record_len == 0) {
    if (recno != 0xFFFF)
      problem(g, "%s: key %s carries record number %u; a file without data file carries 65535", x.label,
              hex(g, key, n, a), recno);
    return;
  }
  if (recno == 0xFFFF) {
    problem(g, "%s: key %s carries the placeholder record number 65535", x.label, hex(g, key, n, a));
    return;
  }
  if (!g.dat_ok) return;
  if (recno == 0 || recno >= g.dat.next_new) {
    problem(g, "%s: key %s names slot %u, outside the slots handed out (1..%u)", x.label, hex(g, key, n, a), recno,
            g.dat.next_new - 1u);
    return;
  }
  if (g.slot_free.test(recno))
    problem(g, "%s: key %s names slot %u, which is on the free chain", x.label, hex(g, key, n, a), recno);
  if (g.slot_used.test(recno)) {
    problem(g, "%s: key %s names slot %u, which another primary entry names too", x.label, hex(g, key, n, a), recno);
    return;
  }
  g.slot_used.set(recno);
  ++g.dat.slots_in_use;
  // The slot is read in check_primary_records, in slot order: a walk in key
  // order would read the data file at random.
  key_copy(entry_keys + recno * static_cast<uint32_t>(n), key, n);
}

void secondary_entry(State& g, int k, const uint8_t* key, uint16_t recno) {
  const Index& x = g.ix[k];
  int32_t n = x.info.key_len;
  char a[2 * MAX_KEY + 1], b[2 * MAX_KEY + 1];
  if (!g.dat_ok || !g.primary_walked) return;
  if (recno == 0 || recno >= g.dat.next_new) {
    problem(g, "%s: key %s names slot %u, outside the slots handed out (1..%u)", x.label, hex(g, key, n, a), recno,
            g.dat.next_new - 1u);
    return;
  }
  if (!g.slot_used.test(recno)) {
    if (g.slot_free.test(recno))
      problem(g, "%s: key %s names slot %u, which is on the free chain", x.label, hex(g, key, n, a), recno);
    else if (g.primary_complete)
      problem(g, "%s: key %s names slot %u, which no primary entry names", x.label, hex(g, key, n, a), recno);
    return;
  }
  if (g.slot_seen.test(recno)) {
    problem(g, "%s: slot %u has more than one entry (key %s)", x.label, recno, hex(g, key, n, a));
    return;
  }
  g.slot_seen.set(recno);
  if (!x.key_in_record) return;  // the header's problem
  if (g.hashed[k - 1].test(recno) && sec_key_hash[k - 1][recno] == key_hash(key, n)) return;
  if (!read_record(g, recno)) return;  // the primary walk reported it
  const uint8_t* have = g.record + x.info.key_offset;
  if (memcmp(have, key, static_cast<size_t>(n)) != 0)
    problem(g, "%s: slot %u holds key %s at offset %d, not %s of its entry", x.label, recno, hex(g, have, n, b),
            x.info.key_offset, hex(g, key, n, a));
}

// What a deferred walk keeps of a secondary entry for noted_entries_sound:
// the slot, marked once, and its key's hash, weighted into one sum. An
// entry the judgement at once could not pass (a slot outside those handed
// out, or named twice) makes the walk undecided, and its index is judged
// again one entry at a time.
void note_secondary_entry(State& g, int k, const uint8_t* key, uint16_t recno) {
  const Index& x = g.ix[k];
  if (!g.dat_ok) return;  // as secondary_entry: nothing to judge against
  if (recno == 0 || recno >= g.dat.next_new || g.slot_seen.test(recno)) {
    g.undecided = true;
    return;
  }
  g.slot_seen.set(recno);
  if (x.key_in_record) g.noted_sum += slot_weight(recno) * key_hash(key, x.info.key_len);
}

}  // namespace

namespace {

// The entries a walk has met but not yet handed on, with the records they
// name: a walk in key order names the slots at random, so they are read in
// batches, in slot order (isam/slot_batch.h), and then handed on in the
// walk's order.
constexpr int32_t VISIT_MOST = 8192;
constexpr int32_t VISIT_BYTES = 1 << 20;  // records held at once
uint8_t visit_keys[VISIT_MOST * MAX_KEY];
uint16_t visit_slot[VISIT_MOST];
uint16_t visit_recno[VISIT_MOST];
bool visit_ok[VISIT_MOST];
uint32_t visit_order[VISIT_MOST];
uint8_t visit_records[VISIT_BYTES];

// Whether the record of an entry is read: it names a slot handed out.
bool visit_wanted(const State& g, uint16_t recno) { return recno >= 1 && recno < g.dat.next_new; }

}  // namespace

void visit_flush(State& g) {
  const int32_t n = g.visit_n;
  g.visit_n = 0;
  if (n == 0) return;
  const int32_t k = g.visit_k;
  const int32_t key_len = g.ix[k].info.key_len;
  int32_t wanted = 0;
  for (int32_t i = 0; i < n; ++i)
    if (visit_wanted(g, visit_recno[i])) visit_slot[wanted++] = visit_recno[i];
  read_slots(g.dat_handle, g.dat.file_size, g.record_len, visit_slot, wanted, visit_records, visit_ok, visit_order);
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* rec = nullptr;
    if (visit_wanted(g, visit_recno[i])) {
      if (visit_ok[w]) rec = visit_records + static_cast<int64_t>(w) * g.record_len;
      ++w;
    }
    g.user_fn(g.ctx, visit_keys + i * key_len, static_cast<int16_t>(key_len), visit_recno[i], rec,
              static_cast<int16_t>(g.record_len));
  }
}

void visit_entry(State& g, int k, const uint8_t* key, uint16_t recno) {
  const int32_t key_len = g.ix[k].info.key_len;
  if (!g.dat_ok) {
    g.user_fn(g.ctx, key, static_cast<int16_t>(key_len), recno, nullptr, static_cast<int16_t>(g.record_len));
    return;
  }
  const int32_t most = VISIT_BYTES / g.record_len < VISIT_MOST ? VISIT_BYTES / g.record_len : VISIT_MOST;
  if (g.visit_n >= most) visit_flush(g);
  g.visit_k = k;
  memcpy(visit_keys + g.visit_n * key_len, key, static_cast<size_t>(key_len));
  visit_recno[g.visit_n++] = recno;
}

void entry_against_records(State& g, int k, const uint8_t* key, uint16_t recno) {
  if (k == 0) primary_entry(g, key, recno);
  else if (g.deferred) note_secondary_entry(g, k, key, recno);
  else secondary_entry(g, k, key, recno);
}

bool noted_entries_sound(const State& g, const State& w, int k) {
  if (w.undecided) return false;
  const bool keys = g.ix[k].key_in_record;
  // The records' hashes of the slots the entries named, weighted as the
  // walk weighted its entries': one differing key makes the sums differ,
  // several escape only where 64-bit hashes would collide.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < MAX_SLOTS / 64; ++i) {
    uint64_t seen = w.slot_seen.word(i);
    if ((seen & ~g.slot_used.word(i)) != 0) return false;
    if (!keys) continue;
    if ((seen & ~g.hashed[k - 1].word(i)) != 0) return false;
    while (seen != 0) {
      const uint32_t slot = i * 64 + static_cast<uint32_t>(__builtin_ctzll(seen));
      sum += slot_weight(slot) * sec_key_hash[k - 1][slot];
      seen &= seen - 1;
    }
  }
  return !keys || sum == w.noted_sum;
}

namespace {

// The problem of the record in `slot` against the primary entry that names
// it: `have` is the primary key the record holds, null when the slot cannot
// be read whole.
void judge_record(State& g, uint32_t slot, const uint8_t* have) {
  const int32_t n = g.pkey_len;
  char a[2 * MAX_KEY + 1], b[2 * MAX_KEY + 1];
  const uint8_t* key = entry_keys + slot * static_cast<uint32_t>(n);
  if (have == nullptr)
    problem(g, "%s: slot %u (key %s) cannot be read whole", g.dat_label, slot, hex(g, key, n, a));
  else if (memcmp(have, key, static_cast<size_t>(n)) != 0)
    problem(g, "%s: slot %u holds primary key %s, not %s of its entry", g.dat_label, slot, hex(g, have, n, b),
            hex(g, key, n, a));
}

// Each slot a primary entry names, in slot order, handed to judge(slot).
template <typename Judge>
void each_slot_in_use(const State& g, Judge judge) {
  const uint32_t last = static_cast<uint32_t>(g.dat.next_new) - 1;
  for (uint32_t slot = 1; slot <= last; ++slot) {
    if ((slot & 63) == 0 && g.slot_used.word(slot >> 6) == 0) {
      slot += 63;
      continue;
    }
    if (g.slot_used.test(slot)) judge(slot);
  }
}

// The primary key of every slot gathered_records read, pkey_len bytes apiece.
uint8_t record_keys[65536 * MAX_KEY];
uint8_t gather_buf[GATHERERS][format::TRANSFER];

}  // namespace

void check_primary_records(State& g) {
  each_slot_in_use(g, [&g](uint32_t slot) {
    if (!read_record(g, slot)) {
      judge_record(g, slot, nullptr);
      return;
    }
    judge_record(g, slot, g.record + g.pkey_off);
    // The secondary walks compare their keys with these instead of reading the
    // slot again at random; a differing hash reads it for the report.
    for (int k = 1; k < g.n_index; ++k) {
      const Index& s = g.ix[k];
      if (!s.key_in_record) continue;
      sec_key_hash[k - 1][slot] = key_hash(g.record + s.info.key_offset, s.info.key_len);
      g.hashed[k - 1].set(slot);
    }
  });
}

void gather_from(const State& g, Gather& r) {
  r.handle = g.dat_handle;
  memcpy(r.label, g.dat_label, sizeof r.label);
  r.record_len = g.record_len;
  r.pkey_off = g.pkey_off;
  r.pkey_len = g.pkey_len;
  for (int k = 1; k < 3; ++k) {
    const Index& s = g.ix[k];
    r.sec_on[k - 1] = k < g.n_index && s.key_in_record;
    r.sec_off[k - 1] = s.info.key_offset;
    r.sec_len[k - 1] = s.info.key_len;
  }
  // Every slot handed out that lies whole in the file; slot 0 is the header.
  const int64_t slots_end = static_cast<int64_t>(g.dat.next_new) * g.record_len;
  const int64_t whole = g.dat.file_size / g.record_len * g.record_len;
  r.want = static_cast<uint32_t>(slots_end < whole ? slots_end : whole);
  r.next.store(0, std::memory_order_relaxed);
  r.told.store(0, std::memory_order_relaxed);
  r.sleepers.store(0, std::memory_order_relaxed);
  r.arrived.store(r.want, std::memory_order_relaxed);
}

namespace {

// Waits until the transfers before `i` are told. The wait is short: another
// reader's telling of one transfer, some microseconds, where a sleep and a
// wake-up may cost tens. So it looks for about as long as a transfer takes
// before it sleeps. A sleeper counts itself first, and tell_next looks at
// the count after its change of `told` (both in one total order): either
// the sleeper sees the change or the teller sees the sleeper.
void wait_told(Gather& r, uint32_t i) {
  for (int spin = 0; spin < (1 << 16); ++spin)
    if (r.told.load(std::memory_order_acquire) == i) return;
  r.sleepers.fetch_add(1);
  for (uint32_t seen; (seen = r.told.load()) != i;) host_word_wait(r.told, seen);
  r.sleepers.fetch_sub(1);
}

// Marks transfer i told; wakes the readers asleep for it, if any (the
// wake is a host call, which a lone reader need not make 100 times).
void tell_next(Gather& r, uint32_t i) {
  r.told.store(i + 1);
  if (r.sleepers.load() != 0) host_word_wake(r.told);
}

// Lowers r.arrived to `end` when a transfer came short there.
void came_short(Gather& r, uint32_t end) {
  uint32_t was = r.arrived.load(std::memory_order_relaxed);
  while (end < was && !r.arrived.compare_exchange_weak(was, end, std::memory_order_relaxed)) {
  }
}

}  // namespace

void gather_records(Gather& r, int who) {
  const uint32_t len = static_cast<uint32_t>(r.record_len);
  const uint32_t fit = static_cast<uint32_t>(format::TRANSFER) / len * len;  // whole slots a transfer
  const uint32_t key_len = static_cast<uint32_t>(r.pkey_len);
  uint8_t* const buf = gather_buf[who];
  for (;;) {
    // Transfer i holds bytes [i * fit, ...): each starts at a slot's start.
    const uint32_t i = r.next.fetch_add(1, std::memory_order_relaxed);
    if (static_cast<uint64_t>(i) * fit >= r.want) return;
    const uint32_t at = i * fit;
    const uint32_t n = r.want - at < fit ? r.want - at : fit;
    // Safe on any thread; the observer is told below, in file order.
    const uint32_t got = format::read_span(r.handle, buf, at, n);
    if (got < n) came_short(r, at + got);
    uint32_t slot = at / len;
    uint8_t* key = record_keys + slot * key_len;
    for (const uint8_t* rec = buf; got == n && rec < buf + n; rec += len, ++slot, key += key_len) {
      if (slot == 0) continue;
      key_copy(key, rec + r.pkey_off, r.pkey_len);
      for (int k = 0; k < 2; ++k)
        if (r.sec_on[k]) sec_key_hash[k][slot] = key_hash(rec + r.sec_off[k], r.sec_len[k]);
    }
    // In file order, so that the observer is told one run of bytes from the
    // start (what follows a short transfer it takes for no part of that run).
    wait_told(r, i);
    tell_data_span(r.label, buf, at, got);
    tell_next(r, i);
  }
}

bool judge_gathered_records(State& g, const Gather& r) {
  if (r.arrived.load(std::memory_order_relaxed) < r.want) return false;
  const uint32_t n = static_cast<uint32_t>(g.pkey_len);
  const uint32_t last = static_cast<uint32_t>(g.dat.next_new) - 1;
  // Slots below `whole` lie whole within the bytes read.
  const uint32_t whole = r.want / static_cast<uint32_t>(g.record_len);
  auto judge = [&g, whole](uint32_t slot) {
    if (slot >= whole) {
      judge_record(g, slot, nullptr);
      return;
    }
    judge_record(g, slot, record_keys + slot * static_cast<uint32_t>(g.pkey_len));
    for (int k = 1; k < g.n_index; ++k)
      if (g.ix[k].key_in_record) g.hashed[k - 1].set(slot);
  };
  // A run of 64 slots all in use and read whole, whose keys all match their
  // entries' (the keys lie in slot order on both sides: one comparison), has
  // nothing to report; any other run is judged slot by slot, in slot order.
  for (uint32_t w = 0; w <= last >> 6; ++w) {
    const uint32_t first = w * 64;
    if (g.slot_used.word(w) == ~uint64_t{0} && first + 64 <= whole &&
        memcmp(record_keys + first * n, entry_keys + first * n, 64 * n) == 0) {
      for (int k = 1; k < g.n_index; ++k)
        if (g.ix[k].key_in_record) g.hashed[k - 1].words[w] = ~uint64_t{0};
      continue;
    }
    for (uint64_t used = g.slot_used.word(w); used != 0; used &= used - 1)
      judge(first + static_cast<uint32_t>(__builtin_ctzll(used)));
  }
  return true;
}

void check_slots_left_over(State& g) {
  int32_t last = static_cast<int32_t>(g.dat.next_new) - 1;
  report_runs(
      1, last,
      [&g](uint32_t w) { return ~(g.slot_used.word(w) | g.slot_free.word(w)); },
      [&g](int32_t i, int32_t j) {
        if (i == j) problem(g, "%s: slot %d is neither in use nor on the free chain", g.dat_label, static_cast<int>(i));
        else
          problem(g, "%s: slots %d..%d are neither in use nor on the free chain", g.dat_label, static_cast<int>(i),
                  static_cast<int>(j));
      });
}

void check_secondary_complete(State& g, int k) {
  const Index& x = g.ix[k];
  int32_t last = static_cast<int32_t>(g.dat.next_new) - 1;
  report_runs(
      1, last,
      [&g](uint32_t w) { return g.slot_used.word(w) & ~g.slot_seen.word(w); },
      [&g, &x](int32_t i, int32_t j) {
        if (i == j) problem(g, "%s: the record in slot %d has no entry", x.label, static_cast<int>(i));
        else
          problem(g, "%s: the records in slots %d..%d have no entry", x.label, static_cast<int>(i),
                  static_cast<int>(j));
      });
}

}  // namespace isam::verify_impl
