// The search of one node against a plain scan of its entries: for every key
// length the engine takes, keys that share their first bytes (equal first
// eight bytes, equal but for the last byte), record numbers deciding between
// equal keys, and arguments at and around every entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "isam/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
  Bytes key;
  uint16_t recno;
};

// The order of the format: key bytes unsigned, then the record number,
// which an argument of ANY_RECNO equals.
int order(const Bytes& key, int32_t recno, const Entry& en) {
  const int c = std::memcmp(key.data(), en.key.data(), key.size());
  if (c != 0 || recno == isam::testing::ANY_RECNO) return c;
  return uint16_t(recno) < en.recno ? -1 : (uint16_t(recno) > en.recno ? 1 : 0);
}

// Keys from a few byte values, so that many share their first bytes.
Bytes some_key(std::mt19937& rng, int key_len) {
  static const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  Bytes k(size_t(key_len), values[rng() % 5]);
  // Mostly one value throughout, changed near the end: equal heads.
  const int changes = int(rng() % 3);
  for (int i = 0; i < changes; ++i) k[rng() % size_t(key_len)] = values[rng() % 5];
  if (rng() % 2 == 0) k.back() = values[rng() % 5];
  return k;
}

// A node page of the entries in order; every other byte noise, so that a
// search that reads the bytes around a key must drop them. The page is its
// own allocation of 512 bytes: the sanitizer build catches a read beside it.
std::vector<uint8_t> page_of(const std::vector<Entry>& es, int key_len, std::mt19937& rng) {
  const int el = key_len + 4;
  std::vector<uint8_t> page(512);
  for (uint8_t& b : page) b = uint8_t(rng());
  page[0] = uint8_t(es.size());
  page[1] = 0;
  for (size_t i = 0; i < es.size(); ++i) {
    uint8_t* en = page.data() + 4 + i * size_t(el);
    en[2] = uint8_t(es[i].recno);
    en[3] = uint8_t(es[i].recno >> 8);
    std::memcpy(en + 4, es[i].key.data(), size_t(key_len));
  }
  return page;
}

TEST(NodeSearch, FindsWhatAScanOfTheEntriesFinds) {
  for (int key_len : {1, 2, 3, 7, 8, 9, 12, 13, 15, 16, 17, 30}) {
    const int el = key_len + 4;
    const int full = 2 * ((508 / el) >> 1) - 1;
    std::mt19937 rng(uint32_t(key_len) * 7919u);
    for (int count : {1, 2, 3, full / 2, full}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<Entry> es;
        while (int(es.size()) < count) {
          // Record numbers from a small range (and the placeholder): equal
          // keys stand side by side in record-number order.
          Entry en{some_key(rng, key_len), uint16_t(rng() % 6 == 0 ? 0xFFFF : rng() % 64)};
          auto same = [&en](const Entry& o) { return o.key == en.key && o.recno == en.recno; };
          if (std::none_of(es.begin(), es.end(), same)) es.push_back(en);
        }
        std::sort(es.begin(), es.end(), [](const Entry& a, const Entry& b) { return order(a.key, a.recno, b) < 0; });
        const std::vector<uint8_t> page = page_of(es, key_len, rng);

        std::vector<std::pair<Bytes, int32_t>> args;
        for (const Entry& en : es) {
          for (int32_t r : {isam::testing::ANY_RECNO, int32_t(en.recno), int32_t(en.recno) - 1, int32_t(en.recno) + 1})
            if (r >= -1 && r <= 0xFFFF) args.emplace_back(en.key, r);
        }
        for (int i = 0; i < 16; ++i) args.emplace_back(some_key(rng, key_len), i % 2 == 0 ? -1 : int32_t(rng() % 64));

        for (const auto& [key, recno] : args) {
          int want = 0;
          while (want < count && order(key, recno, es[size_t(want)]) > 0) ++want;
          int16_t pos = -2;
          const int r = isam::testing::search_node(key.data(), recno, key_len, page.data(), el, &pos);
          ASSERT_EQ(pos, want - 1) << "key_len " << key_len << " count " << count << " recno " << recno;
          if (want == count)
            EXPECT_GT(r, 0);
          else if (order(key, recno, es[size_t(want)]) == 0)
            EXPECT_EQ(r, 0) << "key_len " << key_len;
          else
            EXPECT_LT(r, 0) << "key_len " << key_len;
        }
      }
    }
  }
}

TEST(NodeSearch, AnEmptyNodeHasNothingBelow) {
  std::vector<uint8_t> page(512, 0xAB);
  page[0] = page[1] = 0;
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int16_t pos = 5;
  EXPECT_GT(isam::testing::search_node(key, -1, 8, page.data(), 12, &pos), 0);
  EXPECT_EQ(pos, -1);
}

}  // namespace
