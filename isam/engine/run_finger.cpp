#include "isam/run_finger.h"

#include <cstring>

#include "isam/group_finger.h"
#include "isam/index_file.h"
#include "isam/search.h"

namespace isam {

namespace {

// A block looks this many times round; with fewer hits than FEWEST_HITS
// among them it rests for REST looks: keys in no order seldom land in a leaf
// met lately, and each miss would cost a look and a keep.
constexpr int16_t LOOKS = 128;
constexpr int16_t FEWEST_HITS = 32;
constexpr int16_t REST = 512;

// The first eight bytes of a key (fewer, padded with zeros, for a shorter
// one) as a number that orders as the bytes do.
uint64_t head_of(const uint8_t* key, int key_len) {
  uint64_t h = 0;
  for (int i = 0; i < 8; ++i) h = h << 8 | (i < key_len ? key[i] : 0);
  return h;
}

// The place in `order` of the last finger whose range starts strictly below
// `key` of the block (nullptr: below every key of the block), or -1. Ranges
// of lower blocks start below, and one of the block without a low bound.
int last_below(const EngineState& e, int16_t block, const uint8_t* key, int key_len) {
  const RunTags& r = e.runs;
  const int16_t want = key == nullptr ? int16_t(block * 2) : int16_t(block * 2 + 1);
  const uint64_t head = key == nullptr ? 0 : head_of(key, key_len);
  int lo = 0, hi = r.n;
  while (lo < hi) {
    const int mid = (lo + hi) >> 1;
    bool below;
    if (r.order_block[mid] != want || key == nullptr) {
      below = r.order_block[mid] < want;
    } else if (r.order_head[mid] != head) {
      below = r.order_head[mid] < head;
    } else {
      below = key_len > 8 && compare_entry(key, ANY_RECNO, e.run_finger[r.order[mid]].low, key_len) > 0;
    }
    if (below)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

void drop_at(EngineState& e, int at) {
  RunTags& r = e.runs;
  r.spare[r.n_spare++] = r.order[at];
  const size_t n = size_t(r.n - at - 1);
  std::memmove(r.order + at, r.order + at + 1, n * sizeof r.order[0]);
  std::memmove(r.order_block + at, r.order_block + at + 1, n * sizeof r.order_block[0]);
  std::memmove(r.order_head + at, r.order_head + at + 1, n * sizeof r.order_head[0]);
  --r.n;
}

bool holds(const EngineState& e, const RunFinger& f) {
  return f.gen == finger_gen(e, f.block) && f.stamp == node_stamp(e, f.block, f.leaf);
}

void count_look(RunTags& r, int16_t block, bool hit) {
  if (hit) ++r.hits[block];
  if (++r.seen[block] < LOOKS) return;
  if (r.hits[block] < FEWEST_HITS) r.resting[block] = REST;
  r.seen[block] = r.hits[block] = 0;
}

}  // namespace

bool run_insert(EngineState& e, int16_t block, const uint8_t* key, Placed* placed) {
  RunTags& r = e.runs;
  if (r.resting[block] > 0) {
    --r.resting[block];
    return false;
  }
  const int16_t key_len = hget(e.index_block[block], HDR_KEY_LEN);
  const int at = last_below(e, block, key, key_len);
  bool hit = false;
  if (at >= 0 && e.run_finger[r.order[at]].block == block) {
    RunFinger& f = e.run_finger[r.order[at]];
    if (!holds(e, f))
      drop_at(e, at);
    else if ((f.bounds & 2) == 0 || compare_entry(key, ANY_RECNO, f.high, key_len) < 0)
      hit = insert_in_leaf(e, block, f.leaf, key, ANY_RECNO, placed, &f.next_at);
  }
  count_look(r, block, hit);
  return hit;
}

void run_keep(EngineState& e, int16_t block, int16_t leaf_no, int16_t next_at) {
  RunTags& r = e.runs;
  if (r.resting[block] > 0) return;
  const IndexBlock& b = e.index_block[block];
  const int16_t key_len = hget(b, HDR_KEY_LEN);
  RunFinger k{};
  k.block = block;
  k.leaf = leaf_no;
  k.next_at = next_at;
  if (!copy_path_bounds(e, block, k.low, k.high, &k.bounds)) return;
  k.gen = finger_gen(e, block);
  k.stamp = node_stamp(e, block, leaf_no);
  if (r.n == RUN_FINGER_COUNT) {
    r.hand = int16_t((r.hand + 1) % r.n);
    drop_at(e, r.hand);
  }
  // Its place: after the fingers whose ranges start below its own. Ranges
  // that overlap its own are of leaves that have changed since: they go.
  const bool low = (k.bounds & 1) != 0, high = (k.bounds & 2) != 0;
  int at = last_below(e, block, low ? entry_key(k.low) : nullptr, key_len) + 1;
  if (low && at > 0) {
    const RunFinger& f = e.run_finger[r.order[at - 1]];
    if (f.block == block && ((f.bounds & 2) == 0 || compare_entry(entry_key(k.low), ANY_RECNO, f.high, key_len) < 0)) {
      drop_at(e, at - 1);
      --at;
    }
  }
  while (at < r.n) {
    const RunFinger& f = e.run_finger[r.order[at]];
    if (f.block != block) break;
    if (high && (f.bounds & 1) != 0 && compare_entry(entry_key(f.low), ANY_RECNO, k.high, key_len) >= 0) break;
    drop_at(e, at);
  }
  const int16_t slot = r.n_spare > 0 ? r.spare[--r.n_spare] : r.fresh++;
  e.run_finger[slot] = k;
  const size_t n = size_t(r.n - at);
  std::memmove(r.order + at + 1, r.order + at, n * sizeof r.order[0]);
  std::memmove(r.order_block + at + 1, r.order_block + at, n * sizeof r.order_block[0]);
  std::memmove(r.order_head + at + 1, r.order_head + at, n * sizeof r.order_head[0]);
  r.order[at] = slot;
  r.order_block[at] = int16_t(block * 2 + (low ? 1 : 0));
  r.order_head[at] = low ? head_of(entry_key(k.low), key_len) : 0;
  ++r.n;
}

}  // namespace isam
