// The one door through which the engine's index and data files are read and
// written: positional transfers by handle, served by a bounded page cache of
// 512-byte pages (isam/cache_tables.h) in the engine's state.
//
// With the cache on, reads are served from cached pages and writes change
// cached pages only; dirty pages reach the host when they are evicted (the
// clock finds them; contiguous dirty pages of a file go in one transfer), at
// io_flush, io_reset and io_close. Reads that miss load the missing pages of
// the request in one transfer. The bytes a file holds after io_close are
// those the writes made, in the order they were made, whatever the cache
// size. A write that makes a file longer first reserves the disk space of the
// growth (in steps of RESERVE_STEP), so a full disk shows at that write and
// not at a later write-back. A deferred write that fails is reported by the
// call that made the transfer (eviction: the write that needed the page;
// io_flush, io_reset, io_close) and once more by io_close of its file.
//
// With a cache of 0 pages every call is one host transfer, as asked.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

// Empty cache of the default size; no file followed.
void io_cache_init(EngineState& e);
// Writes every file's dirty pages back, forgets every page and uses at most
// `pages` (0..CACHE_PAGES) from now on. False when a write-back failed.
bool io_set_cache_pages(EngineState& e, int32_t pages);

// Creates (or empties) a file for reading and writing: handle or -1.
int16_t io_create(EngineState& e, const char* path);
// Opens an existing file for reading and writing, for reading only where the
// host refuses writing or `read_only` asks for it: handle or -1.
int16_t io_open(EngineState& e, const char* path, bool read_only = false);
// Writes the file's dirty pages back, gives back unused reserved space,
// closes it. False when a deferred write of the file failed, now or before.
bool io_close(EngineState& e, int16_t handle);
// Reads up to n bytes at off (no further than the end of the file): the
// count that arrived, or -1.
int32_t io_read(EngineState& e, int16_t handle, void* buf, uint16_t n, uint32_t off);
// True when all n bytes at off arrived.
bool io_read_all(EngineState& e, int16_t handle, void* buf, uint16_t n, uint32_t off);
// True when all n bytes were taken at off (cached, or written at once); false
// when the growth cannot be reserved, a page cannot be loaded, or the host
// write fails or comes short.
bool io_write_all(EngineState& e, int16_t handle, const void* buf, uint16_t n, uint32_t off);
// Size of the file, cached writes counted, or -1.
int32_t io_size(EngineState& e, int16_t handle);
// Writes the file's dirty pages back: false when a write failed.
bool io_flush(EngineState& e, int16_t handle);
// Writes every dirty page back, then flushes every open file to the disk.
// False when a write-back failed.
bool io_reset(EngineState& e);
// Free bytes of a drive (0 = the file system of dir), or -1; *fs_id is the
// device number of the host file system measured, 0 when it cannot be told.
int32_t io_free_space(int16_t drive, const char* dir, uint64_t* fs_id);

// The cached page `page` of the file (loaded when missing) and in *sound its
// mark "checked as a node"; nullptr when the cache does not follow the file
// or the load failed (*failed then set). Valid until the next call on the
// cache.
const uint8_t* io_page(EngineState& e, int16_t handle, uint32_t page, bool* failed, uint8_t** sound);
// The mark "checked as a node" of the cached page at off, or nullptr when the
// page is not cached; valid until the next call on the cache.
uint8_t* io_sound_mark(EngineState& e, int16_t handle, uint32_t off);
// The cache page that holds block `page` of cache file `file` when that page
// is among the file's pages found lately, else -1: no look at the map.
inline int32_t io_recent_page(const PageCache& c, int16_t file, uint32_t page) {
  const int32_t p = c.file[file].recent[page % RECENT];
  return p >= 0 && c.page[p].file == file && c.page[p].block == page ? p : -1;
}
// What io_sound_page gives for a page found lately (most of a search's path),
// inline; nullptr where io_sound_page has to look further.
inline const uint8_t* io_sound_page_seen(EngineState& e, int16_t handle, uint32_t page) {
  PageCache& c = e.cache;
  if (c.limit == 0 || handle < 0 || handle >= HANDLE_MAP) return nullptr;
  const int16_t file = c.of_handle[handle];
  if (file < 0) return nullptr;
  const int32_t p = io_recent_page(c, file, page);
  if (p < 0) return nullptr;
  CachePage& pg = c.page[p];
  if (pg.sound == 0 ||
      page * uint64_t(CACHE_PAGE) + CACHE_PAGE > c.file[file].size)
    return nullptr;
  pg.ref = 1;
  return c.data[p];
}
// The cached page `page` of the file when the cache holds it whole and it was
// checked as a node since it was loaded or written; nullptr otherwise.
// Nothing is loaded, written or evicted. Valid until the next call on the cache.
const uint8_t* io_sound_page(EngineState& e, int16_t handle, uint32_t page);
// The cached page `page` of the file for a change in place: marked newer than
// the host's copy, its mark "checked as a node" left as it is. nullptr when
// the cache does not follow the file, does not hold the page, or the page is
// not whole within the file. Valid until the next call on the cache.
uint8_t* io_page_to_change(EngineState& e, int16_t handle, uint32_t page);
// One host read of up to n bytes at off that leaves the cache alone; the
// caller wrote the file's dirty pages back first (io_flush).
int32_t io_read_host(int16_t handle, void* buf, uint16_t n, uint32_t off);

}  // namespace isam
