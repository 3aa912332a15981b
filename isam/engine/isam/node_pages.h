// The node pages' marks, a view of the page cache for the index routines: a
// cached page carries the mark "checked as a node" from the check that found
// it sound until it is loaded again or written, so that a search coming back
// to it need not check it again (node_pages.cpp).
#pragma once

#include <cstdint>

#include "isam/page_cache.h"
#include "isam/tables.h"

namespace isam {

// The cached page `page` of the file (loaded when missing) and in *sound its
// mark "checked as a node"; nullptr when the cache does not follow the file
// or the load failed (*failed then set). Valid until the next call on the
// cache.
const uint8_t* io_page(EngineState& e, int16_t handle, uint32_t page, bool* failed, uint8_t** sound);
// The mark "checked as a node" of the cached page at off, or nullptr when the
// page is not cached; valid until the next call on the cache.
uint8_t* io_sound_mark(EngineState& e, int16_t handle, uint32_t off);
// What io_sound_page gives for a page found lately (most of a search's path),
// inline; nullptr where io_sound_page has to look further.
inline const uint8_t* io_sound_page_seen(EngineState& e, int16_t handle, uint32_t page) {
  PageCache& c = e.cache;
  if (c.limit == 0 || handle < 0 || handle >= HANDLE_MAP) return nullptr;
  const int16_t file = c.of_handle[handle];
  if (file < 0) return nullptr;
  const int32_t p = cache::recent_page(c, file, page);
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
// The cached page `page` as io_sound_page gives it, for a change in place
// that the caller may still decline: *held names its cache page for
// io_page_changed. nullptr where io_sound_page gives nullptr.
uint8_t* io_sound_page_held(EngineState& e, int16_t handle, uint32_t page, int32_t* held);
// Marks the page io_sound_page_held gave, with nothing called on the cache
// since, newer than the host's copy, as io_page_to_change does; its mark
// "checked as a node" stays as it is.
void io_page_changed(EngineState& e, int16_t handle, int32_t held);
// The cached page `page` of the file for a change in place: marked newer than
// the host's copy, its mark "checked as a node" left as it is. nullptr when
// the cache does not follow the file, does not hold the page, or the page is
// not whole within the file. Valid until the next call on the cache.
uint8_t* io_page_to_change(EngineState& e, int16_t handle, uint32_t page);

}  // namespace isam
