#include "isam/file_io.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_file.h"

namespace isam {

namespace {

// A write-back this long is sent on to the disk at once.
constexpr uint32_t EARLY_FLUSH = 32768;

// Index pages that a miss brings in with one transfer: the page asked for
// and those after it. Walks read every page of an index sooner or later.
constexpr uint32_t NODE_CLUSTER = 16;  // at most 31: a bit for each

// Sets up the bookkeeping of the pages up to `limit`; pages never used stay
// untouched memory.
void make_ready(PageCache& c, int32_t limit) {
  for (; c.ready < limit; ++c.ready) c.page[c.ready] = CachePage{-1, 0, 0, 0, 0, -1};
}

// Pages that may hold a page of a file: the clock hands out fresh pages in
// order, so those beyond the ones ever set up are free. Scans stop there, and
// a close costs what the cache holds, not what it could hold.
int32_t pages_to_scan(const PageCache& c) { return std::min(c.ready, c.limit); }

uint32_t bucket_of(int16_t file, uint32_t block) {
  return ((block * 2654435761u) ^ (uint32_t(file) * 40503u)) & (CACHE_HASH - 1);
}

// The cache entry of a handle beyond the small ones, or -1.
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

// The cache entry of a handle, or -1 when the cache does not follow it. The
// index and data files of one record file take turns: one look by handle
// rather than a scan of the table.
inline int16_t file_of(PageCache& c, int16_t handle) {
  if (c.limit == 0 || handle < 0) return -1;
  return handle < HANDLE_MAP ? c.of_handle[handle] : file_of_large(c, handle);
}

int32_t find_page(PageCache& c, int16_t file, uint32_t block) {
  // The same page is asked for again and again (a data file's header, the
  // leaf an insertion reads and then writes).
  int32_t& r = c.file[file].recent[block % RECENT];
  if (r >= 0 && c.page[r].file == file && c.page[r].block == block) return r;
  for (int32_t p = c.head[bucket_of(file, block)]; p >= 0; p = c.page[p].next) {
    if (c.page[p].file == file && c.page[p].block == block) {
      r = p;
      return p;
    }
  }
  return -1;
}

// The one or two pages found lately (io_recent_page) that hold bytes off up
// to end, the second from `split` on (p == q for one); false when the bytes
// span more pages or one of them was not found lately.
struct RecentSpan {
  int32_t p, q;
  uint32_t split;
};
bool recent_span(const PageCache& c, int16_t file, uint32_t off, uint32_t end, RecentSpan* s) {
  const uint32_t first = off / CACHE_PAGE, last = (end - 1) / CACHE_PAGE;
  if (last - first > 1) return false;
  s->p = io_recent_page(c, file, first);
  s->q = last == first ? s->p : io_recent_page(c, file, last);
  s->split = std::min(end, (first + 1) * CACHE_PAGE);
  return s->p >= 0 && s->q >= 0;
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
  pg.next = -1;
}

// Bytes of the page that lie inside the file.
uint32_t page_bytes(const CacheFile& f, uint32_t block) {
  uint32_t start = block * CACHE_PAGE;
  if (f.size <= start) return 0;
  return std::min<uint32_t>(CACHE_PAGE, f.size - start);
}

// Writes the dirty pages first .. first + n - 1 of a file, all cached and
// dirty, in one host transfer; they are clean afterwards, whatever happened.
bool write_run(PageCache& c, int16_t file, uint32_t first, int n) {
  CacheFile& f = c.file[file];
  uint32_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    int32_t p = find_page(c, file, first + uint32_t(i));
    uint32_t len = page_bytes(f, first + uint32_t(i));
    std::memcpy(c.run + i * CACHE_PAGE, c.data[p], CACHE_PAGE);
    c.page[p].dirty = 0;
    if (len > 0) bytes = uint32_t(i) * CACHE_PAGE + len;
  }
  if (bytes == 0) return true;
  uint32_t off = first * CACHE_PAGE;
  bool ok = dos_write_at(f.handle, c.run, uint16_t(bytes), off) == int32_t(bytes);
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

// A free page, evicting one when the cache is full: -1 only when an evicted
// page could not be written back (it is dropped all the same).
int32_t take_page(PageCache& c, bool* write_ok) {
  for (int32_t sweep = 0; sweep < 2 * c.limit + 1; ++sweep) {
    int32_t p = c.hand;
    c.hand = (c.hand + 1) % c.limit;
    if (p >= c.ready) make_ready(c, p + 1);
    CachePage& pg = c.page[p];
    if (pg.file < 0) return p;
    if (pg.ref != 0) {
      pg.ref = 0;
      continue;
    }
    if (pg.dirty != 0 && !write_back_around(c, p)) *write_ok = false;
    unhash(c, p);
    return p;
  }
  return -1;  // not reached: the second sweep finds every mark cleared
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
  uint32_t b = bucket_of(file, block);
  pg.next = c.head[b];
  c.head[b] = p;
  c.file[file].recent[block % RECENT] = p;  // a new page is asked for next
  return p;
}

// Caches page `block` of the file with the bytes the host holds of it (zeros
// past the host's end): its page, or -1 when the host read failed. With
// `cluster` above 1 the pages after it, up to that many and the host's end,
// come in the same transfer; those already cached keep their bytes.
int32_t load_page(PageCache& c, int16_t file, uint32_t block, bool* write_ok, uint32_t cluster = 1) {
  int32_t p = find_page(c, file, block);
  if (p >= 0) return p;
  CacheFile& f = c.file[file];
  uint32_t start = block * CACHE_PAGE;
  uint32_t want = start < f.disk_size ? std::min<uint32_t>(CACHE_PAGE, f.disk_size - start) : 0;
  uint32_t extra = 0;
  if (c.limit < 64) cluster = 1;  // a small cache keeps what is asked for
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
    f = CacheFile{handle, 0, size, size, size, UINT32_MAX, {}};
    for (int32_t& r : f.recent) r = -1;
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

}  // namespace

void io_cache_init(EngineState& e) {
  PageCache& c = e.cache;
  c.limit = DEFAULT_CACHE_PAGES;
  c.hand = 0;
  c.last = 0;
  c.ready = 0;
  c.held = 0;
  std::memset(c.head, 0xFF, sizeof c.head);  // every bucket empty (-1): one fill, not a loop of stores
  // The handle alone marks an entry free: follow() sets up the rest, the
  // pages found lately among them, when it takes the entry.
  for (CacheFile& f : c.file) f.handle = -1;
  std::memset(c.of_handle, 0xFF, sizeof c.of_handle);
}

bool io_set_cache_pages(EngineState& e, int32_t pages) {
  PageCache& c = e.cache;
  bool ok = true;
  for (int16_t i = 0; i < CACHE_FILES; ++i) {
    if (c.file[i].handle < 0) continue;
    if (!flush_file(c, i)) ok = false;
  }
  for (int32_t p = 0; p < pages_to_scan(c); ++p)
    if (c.page[p].file >= 0) unhash(c, p);
  c.limit = std::clamp<int32_t>(pages, 0, CACHE_PAGES);
  c.hand = 0;
  // Files opened before now are followed only while the cache is on.
  if (c.limit == 0) {
    for (CacheFile& f : c.file) f.handle = -1;
    std::memset(c.of_handle, 0xFF, sizeof c.of_handle);
  }
  return ok;
}

int16_t io_create(EngineState& e, const char* path) {
  return follow(e.cache, e.create_new != 0 ? dos_create_new(path) : dos_create(path), 0);
}

int16_t io_open(EngineState& e, const char* path, bool read_only) {
  int16_t h = read_only ? dos_open(path, DosAccess::read) : dos_open_update(path);
  if (h < 0 || e.cache.limit == 0) return h;
  int32_t size = dos_file_size(h);
  if (size < 0) {
    dos_close(h);
    return -1;
  }
  return follow(e.cache, h, uint32_t(size));
}

bool io_close(EngineState& e, int16_t handle) {
  PageCache& c = e.cache;
  if (e.window.handle == handle) e.window.file = -1;
  int16_t file = file_of(c, handle);
  if (file < 0) return dos_close(handle) == 0;
  bool ok = flush_file(c, file);
  CacheFile& f = c.file[file];
  if (f.reserved > f.size) dos_release_reserve(handle, f.size, f.reserved - f.size);
  for (int32_t p = 0; p < pages_to_scan(c); ++p)
    if (c.page[p].file == file) unhash(c, p);
  f.handle = -1;
  if (handle < HANDLE_MAP) c.of_handle[handle] = -1;
  if (dos_close(handle) != 0) ok = false;
  return ok;
}

int32_t io_read(EngineState& e, int16_t handle, void* buf, uint16_t n, uint32_t off) {
  PageCache& c = e.cache;
  int16_t file = file_of(c, handle);
  if (file < 0) return dos_read_at(handle, buf, n, off);
  CacheFile& f = c.file[file];
  if (off >= f.size || n == 0) return 0;
  uint32_t len = std::min<uint32_t>(n, f.size - off);
  uint32_t end = off + len;
  uint32_t first = off / CACHE_PAGE, last = (end - 1) / CACHE_PAGE;
  uint8_t* out = static_cast<uint8_t*>(buf);
  // At most two pages found lately (a record, a data file's header): copied
  // out as the steps below would, without them.
  if (RecentSpan s; recent_span(c, file, off, end, &s)) {
    std::memcpy(out, c.data[s.p] + off % CACHE_PAGE, s.split - off);
    if (s.q != s.p) std::memcpy(out + (s.split - off), c.data[s.q], end - s.split);
    c.page[s.p].ref = 1;
    c.page[s.q].ref = 1;
    if (len != CACHE_PAGE || off % CACHE_PAGE != 0) f.read_at = last;
    return int32_t(len);
  }
  if (len == CACHE_PAGE && off % CACHE_PAGE == 0) {
    // A whole page (an index node): a miss brings the pages after it too.
    bool write_ok = true;
    int32_t p = load_page(c, file, first, &write_ok, NODE_CLUSTER);
    if (p < 0) return -1;
    std::memcpy(out, c.data[p], CACHE_PAGE);
    c.page[p].ref = 1;
    return int32_t(len);
  }
  // Once the cache is full, a record far from the one read before, on pages
  // none of which is cached, comes straight from the host (which holds every
  // page that is not cached) and takes no page, so that records read at
  // random do not push out the index pages that lead to them. Reads near the
  // last one (a walk, the blocks of one record) load their pages.
  const uint32_t near = f.read_at;
  f.read_at = last;
  if (c.held >= c.limit && last - first <= 1 && (near == UINT32_MAX || first > near + 1 || last + 1 < near) &&
      find_page(c, file, first) < 0 &&
      (last == first || find_page(c, file, last) < 0) && end <= f.disk_size)
    return dos_read_at(handle, buf, uint16_t(len), off);
  // Cached pages first: taking the missing ones may evict them.
  uint32_t lo = UINT32_MAX, hi = 0;
  for (uint32_t b = first; b <= last; ++b) {
    uint32_t from = std::max(off, b * CACHE_PAGE), to = std::min(end, (b + 1) * CACHE_PAGE);
    int32_t p = find_page(c, file, b);
    if (p < 0) {
      lo = std::min(lo, b);
      hi = b;
      continue;
    }
    std::memcpy(out + (from - off), c.data[p] + (from - b * CACHE_PAGE), to - from);
    c.page[p].ref = 1;
  }
  if (lo == UINT32_MAX) return int32_t(len);
  if (hi - lo + 1 > uint32_t(RUN_PAGES)) {
    // Longer than one transfer: page by page.
    bool write_ok = true;
    for (uint32_t b = lo; b <= hi; ++b) {
      uint32_t from = std::max(off, b * CACHE_PAGE), to = std::min(end, (b + 1) * CACHE_PAGE);
      int32_t p = load_page(c, file, b, &write_ok);
      if (p < 0) return -1;
      std::memcpy(out + (from - off), c.data[p] + (from - b * CACHE_PAGE), to - from);
    }
    return int32_t(len);
  }
  // The missing pages in one host transfer. The host is current for each of
  // them: a page leaves the cache only after its bytes were written back.
  uint32_t span_start = lo * CACHE_PAGE;
  uint32_t want = span_start < f.disk_size
                      ? std::min<uint32_t>((hi - lo + 1) * CACHE_PAGE, f.disk_size - span_start)
                      : 0;
  if (want > 0 && dos_read_at(handle, c.load, uint16_t(want), span_start) != int32_t(want)) return -1;
  std::memset(c.load + want, 0, (hi - lo + 1) * CACHE_PAGE - want);
  // Which pages were missing is settled before any is taken: taking one may
  // write back and evict a cached page whose bytes the transfer predates.
  bool missing[RUN_PAGES];
  for (uint32_t b = lo; b <= hi; ++b) missing[b - lo] = find_page(c, file, b) < 0;
  bool write_ok = true;
  for (uint32_t b = lo; b <= hi; ++b) {
    if (!missing[b - lo]) continue;  // copied above
    uint32_t from = std::max(off, b * CACHE_PAGE), to = std::min(end, (b + 1) * CACHE_PAGE);
    const uint8_t* src = c.load + (b - lo) * CACHE_PAGE;
    std::memcpy(out + (from - off), src + (from - b * CACHE_PAGE), to - from);
    int32_t p = install(c, file, b, &write_ok);
    if (p >= 0) std::memcpy(c.data[p], src, CACHE_PAGE);
  }
  return int32_t(len);
}

bool io_read_all(EngineState& e, int16_t handle, void* buf, uint16_t n, uint32_t off) {
  return io_read(e, handle, buf, n, off) == int32_t(n);
}

// Gives back the space set aside ahead of every followed file's bytes.
static void release_spare(PageCache& c) {
  for (CacheFile& f : c.file) {
    if (f.handle < 0 || f.reserved <= f.size) continue;
    dos_release_reserve(f.handle, f.size, f.reserved - f.size);
    f.reserved = f.size;
  }
}

// Sets disk space aside for the file up to `end`: a step ahead when it can,
// just what is needed when the disk has no more; the steps ahead of other
// files never take the room that this file's bytes need.
static bool reserve_to(PageCache& c, CacheFile& f, uint32_t end) {
  if (end <= f.reserved) return true;
  uint32_t ahead = std::max<uint32_t>(end, f.reserved + RESERVE_STEP);
  if (ahead > end) {
    int r = dos_reserve(f.handle, f.reserved, ahead - f.reserved, false);
    if (r < 0) return false;
    if (r > 0) {
      f.reserved = ahead;
      return true;
    }
  }
  release_spare(c);
  if (dos_reserve(f.handle, f.reserved, end - f.reserved, true) <= 0) return false;
  f.reserved = end;
  return true;
}

bool io_write_all(EngineState& e, int16_t handle, const void* buf, uint16_t n, uint32_t off) {
  PageCache& c = e.cache;
  if (e.window.handle == handle) e.window.file = -1;  // its records may be older now
  int16_t file = file_of(c, handle);
  if (file < 0) return dos_write_at(handle, buf, n, off) == int32_t(n);
  if (n == 0) return true;
  CacheFile& f = c.file[file];
  uint32_t end = off + n;
  if (end > f.disk_size && !reserve_to(c, f, end)) return false;
  uint32_t first = off / CACHE_PAGE, last = (end - 1) / CACHE_PAGE;
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  // At most two pages found lately (a record, a data file's header, a node):
  // changed as the steps below would, without them.
  if (RecentSpan s; recent_span(c, file, off, end, &s)) {
    std::memcpy(c.data[s.p] + off % CACHE_PAGE, in, s.split - off);
    if (s.q != s.p) std::memcpy(c.data[s.q], in + (s.split - off), end - s.split);
    for (CachePage* pg : {&c.page[s.p], &c.page[s.q]}) {
      pg->dirty = 1;
      pg->sound = 0;
      pg->ref = 1;
    }
    f.size = std::max(f.size, end);
    return true;
  }
  bool write_ok = true;
  for (uint32_t b = first; b <= last; ++b) {
    uint32_t from = std::max(off, b * CACHE_PAGE), to = std::min(end, (b + 1) * CACHE_PAGE);
    int32_t p;
    if (to - from == CACHE_PAGE) {
      // Written whole: no load.
      p = find_page(c, file, b);
      if (p < 0) p = install(c, file, b, &write_ok);
    } else {
      p = load_page(c, file, b, &write_ok);
    }
    if (p < 0) {
      f.size = std::max(f.size, from);
      return false;
    }
    std::memcpy(c.data[p] + (from - b * CACHE_PAGE), in + (from - off), to - from);
    CachePage& pg = c.page[p];
    pg.dirty = 1;
    pg.sound = 0;
    pg.ref = 1;
  }
  f.size = std::max(f.size, end);
  return write_ok;
}

int32_t io_size(EngineState& e, int16_t handle) {
  int16_t file = file_of(e.cache, handle);
  if (file < 0) return dos_file_size(handle);
  return int32_t(e.cache.file[file].size);
}

bool io_flush(EngineState& e, int16_t handle) {
  int16_t file = file_of(e.cache, handle);
  return file < 0 || flush_file(e.cache, file);
}

bool io_reset(EngineState& e) {
  PageCache& c = e.cache;
  bool ok = true;
  for (int16_t i = 0; i < CACHE_FILES; ++i) {
    if (c.file[i].handle < 0) continue;
    if (!flush_file(c, i)) ok = false;
  }
  dos_disk_reset();
  return ok;
}

int32_t io_free_space(int16_t drive, const char* dir, uint64_t* fs_id) {
  return dos_free_space(drive, dir, fs_id);
}

const uint8_t* io_page(EngineState& e, int16_t handle, uint32_t page, bool* failed, uint8_t** sound) {
  PageCache& c = e.cache;
  *failed = false;
  int16_t file = file_of(c, handle);
  if (file < 0) return nullptr;
  if (page * uint64_t(CACHE_PAGE) + CACHE_PAGE > c.file[file].size) {
    *failed = true;  // not a whole page of the file
    return nullptr;
  }
  // A page found lately is served without the map (most of a search's path).
  int32_t p = io_recent_page(c, file, page);
  if (p < 0) {
    bool write_ok = true;
    p = load_page(c, file, page, &write_ok, NODE_CLUSTER);
    if (p < 0) {
      *failed = true;
      return nullptr;
    }
  }
  c.page[p].ref = 1;
  *sound = &c.page[p].sound;
  return c.data[p];
}

uint8_t* io_sound_mark(EngineState& e, int16_t handle, uint32_t off) {
  int16_t file = file_of(e.cache, handle);
  if (file < 0) return nullptr;
  int32_t p = find_page(e.cache, file, off / CACHE_PAGE);
  return p < 0 ? nullptr : &e.cache.page[p].sound;
}

const uint8_t* io_sound_page(EngineState& e, int16_t handle, uint32_t page) {
  PageCache& c = e.cache;
  int16_t file = file_of(c, handle);
  if (file < 0 || page * uint64_t(CACHE_PAGE) + CACHE_PAGE > c.file[file].size) return nullptr;
  int32_t p = find_page(c, file, page);
  if (p < 0 || c.page[p].sound == 0) return nullptr;
  c.page[p].ref = 1;
  return c.data[p];
}

uint8_t* io_page_to_change(EngineState& e, int16_t handle, uint32_t page) {
  PageCache& c = e.cache;
  int16_t file = file_of(c, handle);
  if (file < 0 || page * uint64_t(CACHE_PAGE) + CACHE_PAGE > c.file[file].size) return nullptr;
  int32_t p = find_page(c, file, page);
  if (p < 0) return nullptr;
  if (e.window.handle == handle) e.window.file = -1;  // as for any write
  c.page[p].dirty = 1;
  c.page[p].ref = 1;
  return c.data[p];
}

int32_t io_read_host(int16_t handle, void* buf, uint16_t n, uint32_t off) {
  return dos_read_at(handle, buf, n, off);
}

}  // namespace isam
