// The node pages' marks: a view of the page cache for the index routines.
// A cached page carries the mark "checked as a node" from the check that
// found it sound until it is loaded again or written, so a search that
// comes back to it need not check it again.
#include "isam/node_pages.h"

#include "isam/page_cache.h"
#include "isam/read_ahead.h"

namespace isam {

using namespace cache;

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
  int32_t p = recent_page(c, file, page);
  if (p < 0) {
    bool write_ok = true;
    p = load_node_page(c, file, page, &write_ok);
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


uint8_t* io_sound_page_held(EngineState& e, int16_t handle, uint32_t page, int32_t* held) {
  PageCache& c = e.cache;
  int16_t file = file_of(c, handle);
  if (file < 0 || page * uint64_t(CACHE_PAGE) + CACHE_PAGE > c.file[file].size) return nullptr;
  int32_t p = find_page(c, file, page);
  if (p < 0 || c.page[p].sound == 0) return nullptr;
  c.page[p].ref = 1;
  *held = p;
  return c.data[p];
}

const uint8_t* io_sound_page(EngineState& e, int16_t handle, uint32_t page) {
  int32_t held;
  return io_sound_page_held(e, handle, page, &held);
}

void io_page_changed(EngineState& e, int16_t handle, int32_t held) {
  note_change(e.cache, handle);  // as for any write
  e.cache.page[held].dirty = 1;
}

uint8_t* io_page_to_change(EngineState& e, int16_t handle, uint32_t page) {
  PageCache& c = e.cache;
  int16_t file = file_of(c, handle);
  if (file < 0 || page * uint64_t(CACHE_PAGE) + CACHE_PAGE > c.file[file].size) return nullptr;
  int32_t p = find_page(c, file, page);
  if (p < 0) return nullptr;
  note_change(c, handle);  // as for any write
  c.page[p].dirty = 1;
  c.page[p].ref = 1;
  return c.data[p];
}

}  // namespace isam
