#include "isam/page_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos_file.h"

namespace isam::cache {

namespace {

// A write-back this long is sent on to the disk at once.
constexpr uint32_t EARLY_FLUSH = 32768;

// The pages brought in beside others that the measure of a file spans, and
// how often a file whose pages beside go unused still has them brought.
constexpr int BESIDE_SPAN = 1024;
constexpr uint16_t BESIDE_PROBE = 64;

// Sets up the bookkeeping of the pages up to `limit`; pages never used stay
// untouched memory.
void make_ready(PageCache& c, int32_t limit) {
  for (; c.ready < limit; ++c.ready) c.page[c.ready] = CachePage{-1, 0, 0, 0, 0, 0, -1};
}

bool dirty_at(PageCache& c, int16_t file, uint32_t block, int32_t* out) {
  int32_t p = find_page(c, file, block);
  if (p < 0 || c.page[p].dirty == 0) return false;
  if (out != nullptr) *out = p;
  return true;
}

// Writes back the dirty run of the file that holds page p, as long as one
// transfer allows.
bool write_back_around(PageCache& c, int32_t p) {
  int16_t file = c.page[p].file;
  uint32_t first = c.page[p].block, last = first;
  while (first > 0 && int(last - first) + 1 < RUN_PAGES && dirty_at(c, file, first - 1, nullptr)) --first;
  while (int(last - first) + 1 < RUN_PAGES && dirty_at(c, file, last + 1, nullptr)) ++last;
  return write_run(c, file, first, int(last - first) + 1);
}

// Counts a page brought in beside another as used or not, once.
void note_beside(PageCache& c, CachePage& pg, bool used) {
  if (pg.beside == 0) return;
  pg.beside = 0;
  CacheFile& f = c.file[pg.file];
  ++(used ? f.beside_used : f.beside_unused);
  if (f.beside_used + f.beside_unused >= BESIDE_SPAN) {
    f.beside_used = uint16_t(f.beside_used / 2);
    f.beside_unused = uint16_t(f.beside_unused / 2);
  }
}

// A free page, evicting one when the cache is full: -1 only when an evicted
// page could not be written back (it is dropped all the same). A page
// brought in beside another arrives unmarked, so the hand finds it marked
// only when it was used since.
int32_t take_page(PageCache& c, bool* write_ok) {
  for (int32_t sweep = 0; sweep < 2 * c.limit + 1; ++sweep) {
    int32_t p = c.hand;
    c.hand = (c.hand + 1) % c.limit;
    if (p >= c.ready) make_ready(c, p + 1);
    CachePage& pg = c.page[p];
    if (pg.file < 0) return p;
    if (pg.ref != 0) {
      note_beside(c, pg, true);
      pg.ref = 0;
      continue;
    }
    note_beside(c, pg, false);
    if (pg.dirty != 0 && !write_back_around(c, p)) *write_ok = false;
    unhash(c, p);
    return p;
  }
  return -1;  // not reached: the second sweep finds every mark cleared
}

// Whether a miss on the file should bring the pages after the one asked for
// too. They pay when the walk goes on to them (a tree built in key order has
// its leaves side by side); in a tree whose leaves lie scattered (records
// added in no order) most of them go unused, each pushing out a page that
// may still be wanted, and the file's misses then bring just their page.
// Every BESIDE_PROBE-th miss brings the pages beside still, so that a change
// in how the file is read is seen.
bool beside_pays(CacheFile& f) {
  f.misses = uint16_t((f.misses + 1) % BESIDE_PROBE);
  if (f.beside_used + f.beside_unused < BESIDE_SPAN / 4) return true;
  return f.beside_used >= f.beside_unused || f.misses == 0;
}

}  // namespace

int16_t file_of_large(PageCache& c, int16_t handle) {
  if (c.file[c.last].handle == handle) return c.last;
  for (int16_t i = 0; i < CACHE_FILES; ++i) {
    if (c.file[i].handle == handle) {
      c.last = i;
      return i;
    }
  }
  return -1;
}

void unhash(PageCache& c, int32_t p) {
  CachePage& pg = c.page[p];
  int32_t* link = &c.head[bucket_of(pg.file, pg.block)];
  while (*link >= 0 && *link != p) link = &c.page[*link].next;
  if (*link == p) *link = pg.next;
  if (pg.file >= 0) --c.held;
  pg.file = -1;
  pg.dirty = 0;
  pg.sound = 0;
  pg.ref = 0;
  pg.beside = 0;
  pg.next = -1;
}

static_assert(RUN_PAGES <= DOS_SPANS_MOST, "a run goes to the host in one transfer");

bool write_run(PageCache& c, int16_t file, uint32_t first, int n) {
  CacheFile& f = c.file[file];
  // Straight from the pages, in one host call: no buffer of the run's size is
  // filled (and touched) for the transfer.
  DosSpan spans[RUN_PAGES];
  int count = 0;
  uint32_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    int32_t p = find_page(c, file, first + uint32_t(i));
    uint32_t len = page_bytes(f, first + uint32_t(i));
    spans[i] = DosSpan{c.data[p], uint16_t(len)};
    c.page[p].dirty = 0;
    if (len > 0) bytes = uint32_t(i) * CACHE_PAGE + len, count = i + 1;
  }
  if (bytes == 0) return true;
  uint32_t off = first * CACHE_PAGE;
  bool ok = dos_write_vec_at(f.handle, spans, count, off) == int32_t(bytes);
  if (ok) {
    f.disk_size = std::max(f.disk_size, off + bytes);
    // Long runs (a growing data file) go on to the disk at once, so that the
    // flush at the end finds little left to write.
    if (bytes >= EARLY_FLUSH) dos_start_flush(f.handle, off, bytes);
  } else {
    f.failed = 1;
  }
  return ok;
}

int32_t install(PageCache& c, int16_t file, uint32_t block, bool* write_ok) {
  int32_t p = take_page(c, write_ok);
  if (p < 0) return -1;
  CachePage& pg = c.page[p];
  ++c.held;
  pg.file = file;
  pg.block = block;
  pg.dirty = 0;
  pg.sound = 0;
  pg.ref = 1;
  pg.beside = 0;
  uint32_t b = bucket_of(file, block);
  pg.next = c.head[b];
  c.head[b] = p;
  c.recent[file][block % RECENT] = p;  // a new page is asked for next
  return p;
}

int32_t load_page(PageCache& c, int16_t file, uint32_t block, bool* write_ok, uint32_t cluster) {
  int32_t p = find_page(c, file, block);
  if (p >= 0) return p;
  CacheFile& f = c.file[file];
  uint32_t start = block * CACHE_PAGE;
  uint32_t want = start < f.disk_size ? std::min<uint32_t>(CACHE_PAGE, f.disk_size - start) : 0;
  uint32_t extra = 0;
  if (c.limit < 64) cluster = 1;  // a small cache keeps what is asked for
  if (cluster > 1 && !beside_pays(f)) cluster = 1;
  while (want == CACHE_PAGE * (extra + 1) && extra + 1 < cluster && start + want < f.disk_size) {
    ++extra;
    want = std::min<uint32_t>(CACHE_PAGE * (extra + 1), f.disk_size - start);
  }
  if (want > 0 && dos_read_at(f.handle, c.load, uint16_t(want), start) != int32_t(want)) return -1;
  // Which pages were missing is settled before any is taken: taking one may
  // write back and evict a cached page whose bytes the transfer predates.
  uint32_t missing = 0;
  for (uint32_t i = 1; i <= extra; ++i)
    if (find_page(c, file, block + i) < 0) missing |= 1u << i;
  // The pages after the one asked for first, so that it is not the one evicted.
  for (uint32_t i = extra; i >= 1; --i) {
    if ((missing & (1u << i)) == 0) continue;
    int32_t q = install(c, file, block + i, write_ok);
    if (q < 0) continue;
    std::memset(c.data[q], 0, CACHE_PAGE);
    std::memcpy(c.data[q], c.load + i * CACHE_PAGE, std::min<uint32_t>(CACHE_PAGE, want - i * CACHE_PAGE));
    c.page[q].ref = 0;  // not asked for: the first to go
    c.page[q].beside = 1;
  }
  p = install(c, file, block, write_ok);
  if (p < 0) return -1;
  std::memset(c.data[p], 0, CACHE_PAGE);
  std::memcpy(c.data[p], c.load, std::min<uint32_t>(CACHE_PAGE, want));
  return p;
}

int16_t follow(PageCache& c, int16_t handle, uint32_t size) {
  if (handle < 0 || c.limit == 0) return handle;
  for (int16_t i = 0; i < CACHE_FILES; ++i) {
    CacheFile& f = c.file[i];
    if (f.handle >= 0) continue;
    f = CacheFile{handle, 0, size, size, size, UINT32_MAX, 0, 0, 0, 0};
    for (int32_t& r : c.recent[i]) r = -1;
    if (handle < HANDLE_MAP) c.of_handle[handle] = int8_t(i);
    return handle;
  }
  return handle;  // the table is full: this file's transfers go to the host at once
}

bool flush_file(PageCache& c, int16_t file) {
  int32_t n = 0;
  for (int32_t p = 0; p < pages_to_scan(c); ++p)
    if (c.page[p].file == file && c.page[p].dirty != 0) c.order[n++] = p;
  std::sort(c.order, c.order + n, [&c](int32_t a, int32_t b) { return c.page[a].block < c.page[b].block; });
  bool ok = true;
  for (int32_t i = 0; i < n;) {
    int32_t j = i + 1;
    while (j < n && j - i < RUN_PAGES && c.page[c.order[j]].block == c.page[c.order[i]].block + uint32_t(j - i)) ++j;
    if (!write_run(c, file, c.page[c.order[i]].block, int(j - i))) ok = false;
    i = j;
  }
  return ok && c.file[file].failed == 0;
}

}  // namespace isam::cache
