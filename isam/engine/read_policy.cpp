// The read policy of the page cache: what a read brings into the cache and
// what it leaves out. A whole page (an index node) brings the pages after it;
// a record read at random once the cache is full comes from the host and
// takes no page; everything else loads the pages it touches.
#include <algorithm>
#include <cstring>

#include "isam/file_io.h"
#include "isam/page_cache.h"
#include "platform/dos/dos_file.h"

namespace isam {

namespace {

// Index pages that a miss brings in with one transfer: the page asked for
// and those after it. Walks read every page of an index sooner or later.
constexpr uint32_t NODE_CLUSTER = 16;  // at most 31: a bit for each

// Pages not asked for between two that are, up to which one transfer reads
// through them: a host call costs about as much as copying 8 KiB.
constexpr uint32_t LOAD_GAP = 16;

}  // namespace

int32_t cache::load_node_page(PageCache& c, int16_t file, uint32_t page, bool* write_ok) {
  return load_page(c, file, page, write_ok, NODE_CLUSTER);
}

using namespace cache;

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
    int32_t p = load_node_page(c, file, first, &write_ok);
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

void io_load_pages(EngineState& e, int16_t handle, uint32_t* pages, int32_t n) {
  PageCache& c = e.cache;
  const int16_t file = file_of(c, handle);
  if (file < 0 || c.limit < 64) return;  // a small cache keeps what is asked for
  const CacheFile& f = c.file[file];
  std::sort(pages, pages + n);
  // The pages missing now, each once, that the host holds whole: the host is
  // current for each of them, as a page leaves the cache only after its bytes
  // were written back. At most half the cache, so that the batch does not
  // push out what the walk will come back to.
  int32_t m = 0;
  for (int32_t i = 0; i < n && m < c.limit / 2; ++i) {
    const uint32_t pg = pages[i];
    if ((m > 0 && pg == pages[m - 1]) || uint64_t(pg + 1) * CACHE_PAGE > f.disk_size || find_page(c, file, pg) >= 0)
      continue;
    pages[m++] = pg;
  }
  bool write_ok = true;  // a failed write-back of an evicted page fails its file's close
  for (int32_t i = 0; i < m;) {
    const uint32_t first = pages[i];
    int32_t j = i + 1;
    while (j < m && pages[j] - first < uint32_t(RUN_PAGES) && pages[j] - pages[j - 1] <= LOAD_GAP) ++j;
    const uint32_t want = (pages[j - 1] - first + 1) * CACHE_PAGE;
    if (dos_read_at(handle, c.load, uint16_t(want), first * CACHE_PAGE) == int32_t(want)) {
      for (int32_t k = i; k < j; ++k) {
        const int32_t p = install(c, file, pages[k], &write_ok);
        if (p >= 0) std::memcpy(c.data[p], c.load + (pages[k] - first) * CACHE_PAGE, CACHE_PAGE);
      }
    }
    i = j;
  }
}

bool io_read_all(EngineState& e, int16_t handle, void* buf, uint16_t n, uint32_t off) {
  return io_read(e, handle, buf, n, off) == int32_t(n);
}

}  // namespace isam
