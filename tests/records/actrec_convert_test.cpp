// One account record converted: the skip rule, the adjustment of the key,
// byte 15 and the moved fields.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "records/actrec_convert.h"
#include "records/actrec.h"

namespace {

using Bytes = std::initializer_list<std::pair<int, int>>;  // offset, value

struct Case {
  const char* what;
  Bytes old_bytes;  // set in an old record that is otherwise a pattern
  bool produced;
  Bytes new_bytes;  // expected in the new record
};

// A pattern with byte 0 = 2 (no adjustment) and no byte repeated nearby, so
// that a byte taken from the wrong place shows.
void pattern(uint8_t* kv) {
  for (size_t i = 0; i < kv_actrec::SIZE; ++i) kv[i] = static_cast<uint8_t>(i * 3 + 11);
  kv[0] = 2;
}

const Case cases[] = {
    {"top bit, byte 4 = 6, byte 7 not zero: skipped", {{0, 129}, {4, 6}, {7, 1}}, false, {}},
    {"byte 0 = 255 meets the rule as well", {{0, 255}, {4, 6}, {7, 200}}, false, {}},
    {"top bit, byte 4 = 6, byte 7 zero: converted", {{0, 128}, {4, 6}, {7, 0}}, true,
     {{0, 128}, {4, 6}, {7, 0}}},
    {"no top bit: converted", {{0, 127}, {4, 6}, {7, 1}}, true, {{0, 127}, {4, 6}, {7, 1}}},
    {"byte 4 = 5: converted", {{0, 129}, {4, 5}, {7, 1}}, true, {{0, 129}, {4, 5}, {1, 3 * 1 + 11}}},
    {"byte 0 = 1, byte 4 = 3: byte 1 from old 17, byte 4 + 1", {{0, 1}, {4, 3}, {17, 5}}, true,
     {{0, 1}, {1, 5}, {4, 4}}},
    {"byte 0 = 1, byte 4 = 0", {{0, 1}, {4, 0}, {17, 250}}, true, {{0, 1}, {1, 250}, {4, 1}}},
    {"byte 0 = 1, byte 4 = 4: byte 0 = 2, byte 4 = 0, byte 1 kept", {{0, 1}, {4, 4}, {1, 77}}, true,
     {{0, 2}, {1, 77}, {4, 0}}},
    {"byte 0 = 1, byte 4 = 200 counts unsigned", {{0, 1}, {4, 200}}, true, {{0, 2}, {4, 196}}},
    {"byte 0 = 1, byte 4 = 255", {{0, 1}, {4, 255}}, true, {{0, 2}, {4, 251}}},
    {"byte 0 = 129 is not 1: no adjustment", {{0, 129}, {4, 3}, {7, 0}}, true, {{0, 129}, {4, 3}, {1, 14}}},
    {"byte 0 = 2: bytes 0, 1, 4 unchanged", {{0, 2}, {1, 9}, {4, 3}, {17, 5}}, true, {{0, 2}, {1, 9}, {4, 3}}},
    {"bytes 5, 6 = 18, 52: byte 15 = 52, 5 and 6 kept", {{5, 18}, {6, 52}, {15, 99}}, true,
     {{5, 18}, {6, 52}, {15, 52}}},
    {"byte 16 = 7 goes to 16 and 17", {{16, 7}, {17, 1}}, true, {{16, 7}, {17, 7}}},
    {"bytes 86, 87 zero, old 86 at 88", {{86, 0xAA}, {87, 0xBB}, {95, 0xCC}}, true,
     {{86, 0}, {87, 0}, {88, 0xAA}, {89, 0xBB}, {97, 0xCC}}},
    {"old 96..135 at 98..137", {{96, 0x11}, {135, 0x22}}, true, {{98, 0x11}, {137, 0x22}}},
};

TEST(ConvertAccountRecord, TableOfCases) {
  uint8_t kv[kv_actrec::SIZE], zv[zv_actrec::SIZE];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pattern(kv);
    for (auto [at, v] : c.old_bytes) kv[at] = static_cast<uint8_t>(v);
    std::memset(zv, 0xEE, sizeof zv);
    EXPECT_EQ(account_dropped(kv), !c.produced);
    ASSERT_EQ(convert_account_record(kv, zv), c.produced);
    if (!c.produced) {
      for (uint8_t b : zv) ASSERT_EQ(b, 0xEE);  // nothing built
      continue;
    }
    for (auto [at, v] : c.new_bytes) EXPECT_EQ(zv[at], v) << "new byte " << at;
  }
}

// Every byte of the new record comes from where it should, for any content.
TEST(ConvertAccountRecord, EveryByteFromItsPlace) {
  uint8_t kv[kv_actrec::SIZE], zv[zv_actrec::SIZE];
  for (int seed = 0; seed < 64; ++seed) {
    for (size_t i = 0; i < sizeof kv; ++i) kv[i] = static_cast<uint8_t>((i + 1) * (seed * 2 + 1) + seed);
    kv[0] = static_cast<uint8_t>(seed % 3);  // 0, 1 (adjusted), 2
    if (!convert_account_record(kv, zv)) continue;
    for (int i = 0; i < 17; ++i) {
      if (i == 15 || (kv[0] == 1 && (i == 0 || i == 1 || i == 4))) continue;
      EXPECT_EQ(zv[i], kv[i]) << i;
    }
    EXPECT_EQ(zv[15], kv[6]);
    EXPECT_EQ(zv[17], kv[16]);
    EXPECT_EQ(0, std::memcmp(zv + 18, kv + 18, 68));
    EXPECT_EQ(zv[86], 0);
    EXPECT_EQ(zv[87], 0);
    EXPECT_EQ(0, std::memcmp(zv + 88, kv + 86, 50));
  }
}

TEST(SwapBytes, ExchangesTheTwoBytes) {
  EXPECT_EQ(swap_bytes(0x1234), 0x3412);
  EXPECT_EQ(swap_bytes(0x00FF), 0xFF00);
  EXPECT_EQ(swap_bytes(0xFF00), 0x00FF);
  EXPECT_EQ(swap_bytes(0), 0);
}

}  // namespace
