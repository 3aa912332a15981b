// Kestrova's user-information record into Zelvanter's, checked byte by byte
// against where each new byte must come from.
#include "records/uirec_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Old = std::array<uint8_t, uirec::SIZE>;
using New = std::array<uint8_t, zv_uirec::SIZE>;

New convert(const Old& kv) {
  New zv;
  zv.fill(0xee);  // the conversion must set every byte, not rely on a clean buffer
  convert_user_info(kv.data(), zv.data());
  return zv;
}

// Where new byte `off` comes from: an old offset, or a fixed value.
struct Source {
  int old_offset;  // -1: fixed
  uint8_t fixed;
};

Source source_of(size_t off) {
  auto table = [&](size_t new_at, size_t new_len, size_t old_at, size_t old_len,
                   size_t old_n) -> Source {
    const size_t k = (off - new_at) / new_len, j = (off - new_at) % new_len;
    if (k < old_n && j < old_len) return {static_cast<int>(old_at + k * old_len + j), 0};
    return {-1, static_cast<uint8_t>(j == 0 ? k + 1 : 0)};
  };
  if (off < 40) return {static_cast<int>(off), 0};
  if (off < 42) return {static_cast<int>(uirec::USE_PRTR_REDY_TEST + off - 40), 0};
  if (off < 592) return table(42, 50, 41, 50, 4);
  if (off < 1892) return table(592, 50, 241, 42, 16);
  if (off < 8525) return table(1892, 33, 913, 33, 101);
  return {-1, 0};
}

TEST(ConvertUserInfo, EveryNewByteComesFromItsPlace) {
  Old kv;
  for (size_t i = 0; i < kv.size(); ++i) kv[i] = static_cast<uint8_t>(i * 7 + 3);  // distinct, non-zero runs
  kv[37] = 9;  // not 2: carried as it is
  const New zv = convert(kv);
  for (size_t off = 0; off < zv.size(); ++off) {
    const Source s = source_of(off);
    const uint8_t want = s.old_offset >= 0 ? kv[static_cast<size_t>(s.old_offset)] : s.fixed;
    ASSERT_EQ(zv[off], want) << "new offset " << off;
  }
}

TEST(ConvertUserInfo, AllZeroRecordLeavesOnlyTheNewEntryNumbers) {
  Old kv{};
  const New zv = convert(kv);
  std::vector<size_t> nonzero;
  for (size_t off = 0; off < zv.size(); ++off)
    if (zv[off] != 0) nonzero.push_back(off);
  std::vector<size_t> want;
  for (size_t k = 4; k < 11; ++k) want.push_back(42 + 50 * k);
  for (size_t k = 16; k < 26; ++k) want.push_back(592 + 50 * k);
  for (size_t k = 101; k < 201; ++k) want.push_back(1892 + 33 * k);
  EXPECT_EQ(nonzero, want);
  EXPECT_EQ(zv[42 + 50 * 4], 5);
  EXPECT_EQ(zv[42 + 50 * 10], 11);
  EXPECT_EQ(zv[592 + 50 * 16], 17);
  EXPECT_EQ(zv[592 + 50 * 25], 26);
  EXPECT_EQ(zv[1892 + 33 * 101], 102);
  EXPECT_EQ(zv[1892 + 33 * 200], 201);
}

TEST(ConvertUserInfo, Byte37TwoBecomesThreeAndNothingElseChanges) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}, {255, 255}};
  for (auto [old_value, new_value] : cases) {
    Old kv{};
    kv[37] = old_value;
    kv[36] = 2;
    kv[38] = 2;
    const New zv = convert(kv);
    EXPECT_EQ(zv[37], new_value) << int(old_value);
    EXPECT_EQ(zv[36], 2);
    EXPECT_EQ(zv[38], 2);
  }
}

TEST(ConvertUserInfo, Byte40IsIgnoredAndThePrinterFlagMoves) {
  Old a{}, b{};
  a[uirec::USE_PRTR_REDY_TEST] = 1;
  b[uirec::USE_PRTR_REDY_TEST] = 1;
  b[uirec::BYTE40] = 0x5a;
  a[uirec::TABLE1] = 9;  // an old entry number is kept, not renumbered
  b[uirec::TABLE1] = 9;
  const New za = convert(a), zb = convert(b);
  EXPECT_EQ(za, zb);
  EXPECT_EQ(za[40], 1);
  EXPECT_EQ(za[41], 0);
  EXPECT_EQ(za[42], 9);
}

}  // namespace
