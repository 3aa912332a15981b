// The page cache's core: the map from (file, page) to a cache page, the clock
// that hands out and evicts pages, and the write-back of dirty runs. It knows
// nothing of what is read or why: when a miss brings more than the page asked
// for, and when a read goes past the cache, is the read policy's
// (read_policy.cpp), the disk space set aside ahead of a growing file is
// disk_space.cpp's, and the node pages' marks are a view of their own
// (isam/node_pages.h). Only the engine's file layer (file_io.cpp and those)
// uses this header.
#pragma once

#include <algorithm>
#include <cstdint>

#include "isam/tables.h"

namespace isam::cache {

// Pages that may hold a page of a file: the clock hands out fresh pages in
// order, so those beyond the ones ever set up are free. Scans stop there, and
// a close costs what the cache holds, not what it could hold.
inline int32_t pages_to_scan(const PageCache& c) { return std::min(c.ready, c.limit); }

// Every write and close of a file: the read-ahead learns of it when it next
// looks (PageCache::watched).
inline void note_change(PageCache& c, int16_t handle) {
  if (handle == c.watched) c.watched_changed = 1;
}

inline uint32_t bucket_of(int16_t file, uint32_t block) {
  return ((block * 2654435761u) ^ (uint32_t(file) * 40503u)) & (CACHE_HASH - 1);
}

// The cache entry of a handle beyond the small ones, or -1.
int16_t file_of_large(PageCache& c, int16_t handle);

// The cache entry of a handle, or -1 when the cache does not follow it. The
// index and data files of one record file take turns: one look by handle
// rather than a scan of the table.
inline int16_t file_of(PageCache& c, int16_t handle) {
  if (c.limit == 0 || handle < 0) return -1;
  return handle < HANDLE_MAP ? c.of_handle[handle] : file_of_large(c, handle);
}

// The cache page that holds block `page` of cache file `file` when that page
// is among the file's pages found lately, else -1: no look at the map.
inline int32_t recent_page(const PageCache& c, int16_t file, uint32_t page) {
  const int32_t p = c.recent[file][page % RECENT];
  return p >= 0 && c.page[p].file == file && c.page[p].block == page ? p : -1;
}

// The cache page that holds block `block` of the file, or -1.
inline int32_t find_page(PageCache& c, int16_t file, uint32_t block) {
  // The same page is asked for again and again (a data file's header, the
  // leaf an insertion reads and then writes).
  int32_t& r = c.recent[file][block % RECENT];
  if (r >= 0 && c.page[r].file == file && c.page[r].block == block) return r;
  for (int32_t p = c.head[bucket_of(file, block)]; p >= 0; p = c.page[p].next) {
    if (c.page[p].file == file && c.page[p].block == block) {
      r = p;
      return p;
    }
  }
  return -1;
}

// The one or two pages found lately (recent_page) that hold bytes off up to
// end, the second from `split` on (p == q for one); false when the bytes
// span more pages or one of them was not found lately.
struct RecentSpan {
  int32_t p, q;
  uint32_t split;
};
inline bool recent_span(const PageCache& c, int16_t file, uint32_t off, uint32_t end, RecentSpan* s) {
  const uint32_t first = off / CACHE_PAGE, last = (end - 1) / CACHE_PAGE;
  if (last - first > 1) return false;
  s->p = recent_page(c, file, first);
  s->q = last == first ? s->p : recent_page(c, file, last);
  s->split = std::min(end, (first + 1) * CACHE_PAGE);
  return s->p >= 0 && s->q >= 0;
}

// Bytes of the page that lie inside the file.
inline uint32_t page_bytes(const CacheFile& f, uint32_t block) {
  uint32_t start = block * CACHE_PAGE;
  if (f.size <= start) return 0;
  return std::min<uint32_t>(CACHE_PAGE, f.size - start);
}

// Takes page p out of the map and frees it, dirty or not.
void unhash(PageCache& c, int32_t p);
// Writes the dirty pages first .. first + n - 1 of a file, all cached and
// dirty, in one host transfer; they are clean afterwards, whatever happened.
bool write_run(PageCache& c, int16_t file, uint32_t first, int n);
// A page of its own for block `block` of the file, its bytes not yet set:
// the page, or -1 (an evicted page that could not be written back clears
// *write_ok).
int32_t install(PageCache& c, int16_t file, uint32_t block, bool* write_ok);
// Caches page `block` of the file with the bytes the host holds of it (zeros
// past the host's end): its page, or -1 when the host read failed. With
// `cluster` above 1 the pages after it, up to that many and the host's end,
// come in the same transfer while the file's pages brought so get used
// before the clock takes them; those already cached keep their bytes.
int32_t load_page(PageCache& c, int16_t file, uint32_t block, bool* write_ok, uint32_t cluster = 1);
// Follows the file just opened or created (`size` bytes) when the cache is on
// and has an entry free; gives the handle either way.
int16_t follow(PageCache& c, int16_t handle, uint32_t size);
// Writes the file's dirty pages back in runs: false when a write failed, now
// or before.
bool flush_file(PageCache& c, int16_t file);

// ---- the read policy (read_policy.cpp) ----
// Page `page` of the file as whole-node reads want it, loaded when missing
// with the pages after it: its page, or -1 when the load failed.
int32_t load_node_page(PageCache& c, int16_t file, uint32_t page, bool* write_ok);

}  // namespace isam::cache
