// The one door through which the engine's index and data files are read and
// written: positional transfers by handle, served by a bounded page cache of
// 512-byte pages (isam/cache_tables.h) in the engine's state. The cache's
// core is isam/page_cache.h, what reads bring in is read_policy.cpp's, the
// reservation of growth is disk_space.cpp's, and the node pages' marks are
// isam/node_pages.h; the read-ahead window of walks hears of every write and
// close of the file its records came from by a mark the cache sets
// (PageCache::watched), which it reads when it next looks.
//
// With the cache on, reads are served from cached pages and writes change
// cached pages only; dirty pages reach the host when they are evicted (the
// clock finds them; contiguous dirty pages of a file go in one transfer), at
// io_flush, io_write_back_all and io_close. Reads that miss load the missing pages of
// the request in one transfer. The bytes a file holds after io_close are
// those the writes made, in the order they were made, whatever the cache
// size. A write that makes a file longer first reserves the disk space of the
// growth (in steps of RESERVE_STEP), so a full disk shows at that write and
// not at a later write-back; a file io_create made, which is closed once its
// first pages are written, reserves nothing, and a full disk fails that
// close. A deferred write that fails is reported by the
// call that made the transfer (eviction: the write that needed the page;
// io_flush, io_write_back_all, io_close) and once more by io_close of its file.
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

// Creates (or empties) a file for reading and writing, to be closed once its
// first pages are written: handle or -1.
int16_t io_create(EngineState& e, const char* path);
// Opens an existing file for reading and writing, for reading only where the
// host refuses writing or `read_only` asks for it: handle or -1.
int16_t io_open(EngineState& e, const char* path, bool read_only = false);
// Writes the file's dirty pages back, gives back unused reserved space,
// closes it. False when a deferred write of the file failed, now or before.
bool io_close(EngineState& e, int16_t handle);
// From io_hold_releases to io_end_releases, io_close leaves the unused
// reservations of the files it closes to be given back at io_end_releases,
// all at once where the host allows: for the files of one set closed
// together, none of which is written again in between.
void io_hold_releases(EngineState& e);
void io_end_releases(EngineState& e);
// Reads up to n bytes at off (no further than the end of the file): the
// count that arrived, or -1.
int32_t io_read(EngineState& e, int16_t handle, void* buf, uint16_t n, uint32_t off);
// True when all n bytes at off arrived.
bool io_read_all(EngineState& e, int16_t handle, void* buf, uint16_t n, uint32_t off);
// True when all n bytes were taken at off (cached, or written at once); false
// when the growth cannot be reserved, a page cannot be loaded, or the host
// write fails or comes short.
bool io_write_all(EngineState& e, int16_t handle, const void* buf, uint16_t n, uint32_t off);
// True when the cache follows the file: its writes wait in cached pages.
bool io_cached(EngineState& e, int16_t handle);
// Size of the file, cached writes counted, or -1.
int32_t io_size(EngineState& e, int16_t handle);
// Writes the file's dirty pages back: false when a write failed.
bool io_flush(EngineState& e, int16_t handle);
// Writes every dirty page of every open file back to the host: false when a
// write-back failed.
bool io_write_back_all(EngineState& e);

// Caches the whole pages pages[0 .. n) of the file (index nodes a walk is
// about to look at) that are not cached yet, reading them in page order in
// few transfers; the list is sorted in place. Pages that cannot be read are
// left to be loaded when asked for.
void io_load_pages(EngineState& e, int16_t handle, uint32_t* pages, int32_t n);
// One host read of up to n bytes at off that leaves the cache alone; the
// caller wrote the file's dirty pages back first (io_flush).
int32_t io_read_host(int16_t handle, void* buf, uint16_t n, uint32_t off);
// Whether a fault plan counts the file layer's calls: each host call must
// then come in the same order every run.
bool io_calls_counted();

}  // namespace isam
