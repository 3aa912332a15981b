/*
 * Carries the engine's file transfers between the DOS layer and a cache of pages. Opening or
 * creating a file hands its handle to follow(), and file_of() later finds the cache entry for that
 * handle. Writes to a followed file change pages in memory and the entry's size; flush_file()
 * brings them to the host at a flush, a close or a change of cache size. A handle without an entry
 * is written and measured directly at the host.
 */
#include "isam/file_io.h"

#include <algorithm>
#include <cstring>

#include "isam/disk_space.h"
#include "isam/page_cache.h"
#include "platform/dos/dos_file.h"

namespace isam {

using namespace cache;

void io_cache_init(EngineState& e) {
  PageCache& c = e.cache;
  c.limit = DEFAULT_CACHE_PAGES;
  c.hand = 0;
  c.last = 0;
  c.ready = 0;
  c.held = 0;
  c.watched = -1;
  c.watched_changed = 0;
  c.releases_held = 0;
  std::memset(c.head, 0xFF, sizeof c.head);  // every bucket empty (-1): one fill, not a loop of stores
  // The handle alone marks an entry free: follow() sets up the rest, the
  // pages found lately among them, when it takes the entry.
  for (CacheFile& f : c.file) f.handle = -1;
  std::memset(c.of_handle, 0xFF, sizeof c.of_handle);
}

// Each followed file is flushed before its pages are unhashed, because the unhashed pages can no
// longer be found. A failed flush makes the result false but does not stop the change of limit.
bool io_set_cache_pages(EngineState& e, int32_t pages) {
  PageCache& c = e.cache;
  bool ok = true;
  for (int16_t i = 0; i < CACHE_FILES; ++i) {
    if (c.file[i].handle < 0) continue;
    if (!flush_file(c, i)) ok = false;
  }
  for (int32_t p = 0; p < pages_to_scan(c); ++p)
    if (c.page[p].file >= 0) unhash(c, p);
  // A negative count becomes 0, which turns the cache off; a count above CACHE_PAGES becomes
  // CACHE_PAGES.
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
  PageCache& c = e.cache;
  const int16_t h = follow(c, e.create_new != 0 ? dos_create_new(path) : dos_create(path), 0);
  // The mark lets io_write_all skip reserve_growth for a file made here. A failed create leaves h
  // negative and marks nothing.
  if (const int16_t file = h >= 0 ? file_of(c, h) : -1; file >= 0) c.file[file].made = 1;
  return h;
}

int16_t io_open(EngineState& e, const char* path, bool read_only) {
  int16_t h = read_only ? dos_open(path, DosAccess::read) : dos_open_update(path);
  if (h < 0 || e.cache.limit == 0) return h;
  // The entry starts from the size on the host, since io_size later answers from the entry.
  int32_t size = dos_file_size(h);
  if (size < 0) {
    dos_close(h);
    return -1;
  }
  return follow(e.cache, h, uint32_t(size));
}

bool io_close(EngineState& e, int16_t handle) {
  PageCache& c = e.cache;
  note_change(c, handle);
  int16_t file = file_of(c, handle);
  if (file < 0) return dos_close(handle) == 0;
  // The flush needs the handle still open and the pages still hashed, so it comes before both are
  // given up.
  bool ok = flush_file(c, file);
  CacheFile& f = c.file[file];
  // Space set aside past the last byte goes back: with size 5000 and reserved 65536, that is 60536
  // bytes from offset 5000.
  if (f.reserved > f.size) {
    if (c.releases_held != 0) dos_release_reserve_later(handle, f.size, f.reserved - f.size);
    else dos_release_reserve(handle, f.size, f.reserved - f.size);
  }
  // The entry can be taken by another file later, which must not find this file's pages under the
  // same number.
  for (int32_t p = 0; p < pages_to_scan(c); ++p)
    if (c.page[p].file == file) unhash(c, p);
  f.handle = -1;
  if (handle < HANDLE_MAP) c.of_handle[handle] = -1;
  if (dos_close(handle) != 0) ok = false;
  return ok;
}

// From here until io_end_releases, io_close queues its give-backs of reserved space instead of
// making each at once.
void io_hold_releases(EngineState& e) { e.cache.releases_held = 1; }

void io_end_releases(EngineState& e) {
  e.cache.releases_held = 0;
  dos_release_held();
}

bool io_write_all(EngineState& e, int16_t handle, const void* buf, uint16_t n, uint32_t off) {
  PageCache& c = e.cache;
  note_change(c, handle);  // the window's records may be older now
  int16_t file = file_of(c, handle);
  if (file < 0) return dos_write_at(handle, buf, n, off) == int32_t(n);
  // Must come before last is computed: with off 0 and n 0, end - 1 would wrap to the largest
  // uint32_t.
  if (n == 0) return true;
  CacheFile& f = c.file[file];
  uint32_t end = off + n;
  // Space is set aside before a page changes, so a full disk fails this write rather than a later
  // flush.
  if (end > f.disk_size && f.made == 0 && !reserve_growth(c, f, end)) return false;
  // Were CACHE_PAGE 1024, off 1000 and n 100 would give end 1100 and pages 0 and 1; the loop would
  // then copy 1000..1024 and 1024..1100.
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
  // Getting a page can clear this and still return a usable page; the copy then goes on and the
  // final result is false.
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
      // Earlier pages of this write already hold their bytes, so the size must reach up to this
      // page.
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

bool io_cached(EngineState& e, int16_t handle) { return file_of(e.cache, handle) >= 0; }

int32_t io_size(EngineState& e, int16_t handle) {
  int16_t file = file_of(e.cache, handle);
  if (file < 0) return dos_file_size(handle);
  // Counts bytes that are still only in pages, so it can be ahead of the size the host reports.
  return int32_t(e.cache.file[file].size);
}

bool io_flush(EngineState& e, int16_t handle) {
  int16_t file = file_of(e.cache, handle);
  return file < 0 || flush_file(e.cache, file);
}

bool io_write_back_all(EngineState& e) {
  PageCache& c = e.cache;
  bool ok = true;
  for (int16_t i = 0; i < CACHE_FILES; ++i) {
    if (c.file[i].handle < 0) continue;
    if (!flush_file(c, i)) ok = false;
  }
  return ok;
}

// Goes past the pages, so writes not yet flushed are not seen here.
int32_t io_read_host(int16_t handle, void* buf, uint16_t n, uint32_t off) {
  return dos_read_at(handle, buf, n, off);
}

bool io_calls_counted() { return dos_calls_counted(); }

}  // namespace isam
