// The way back from "can't read KV ACTFILE": salvage the old account file into
// another directory, put KVUIFIL.DAT beside it and convert from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/uirec.h"
#include "tests/convert/account_files.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace fs = std::filesystem;
using acctest::Record;

namespace {

// Runs the two programs as separate processes over one temporary tree: a conversion that must fail
// on the cut file, a salvage into a second directory, then the same conversion reading from there.
// Each step depends on the files the step before left.
TEST(SalvageThenConvert, BringsBackWhatTheCutFileHoldsAndConvertsIt) {
  const fs::path root = harness::make_temp_dir("ks");
  ASSERT_FALSE(root.empty());
  const fs::path kv = root / "kestrova", saved = root / "saved", zv = root / "zelvanter";
  for (const fs::path& d : {kv, saved, zv}) fs::create_directories(d);
  harness::write_file(kv / "KVUIFIL.DAT", std::string(uirec::SIZE, '\x02'));
  harness::write_file(zv / "ZVUIFIL.DAT", std::string(zv_uirec::SIZE, 'F'));
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 400; ++n) old.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv, old);
  // With 136 bytes a slot, slot 199 ends at byte 27199 and slot 200 would begin at 27200, exactly
  // where the file now stops.
  fs::resize_file(kv / "KVACTFIL.DAT", 136 * 200);  // slots 1..199 stay whole
  // Read after the cut, so the later comparison is with the damaged files as salvage finds them.
  std::vector<std::string> before;
  for (const char* f : {"KVACTFIL.IXP", "KVACTFIL.IX1", "KVACTFIL.DAT"}) before.push_back(harness::read_file(kv / f));

  harness::ProcessOptions convert;
  convert.env = {{"KV_DRIVE_A", kv.string()}, {"KV_DRIVE_B", zv.string()}};
  convert.input = "\r\rA: B:\n\r";
  harness::ProcessResult r = harness::run_process(KV2ZV, convert);
  ASSERT_TRUE(r.finished());
  EXPECT_NE(r.out.find("ERROR: can't read KV ACTFILE\r\n\"isamtool salvage\" can bring back"), std::string::npos)
      << r.out;

  harness::ProcessOptions salvage;
  // The new directory as a drive: a short directory text whatever TMPDIR is.
  salvage.args = {"salvage", "A:", "KVACTFIL", "S:"};
  salvage.env = {{"KV_DRIVE_A", kv.string()}, {"KV_DRIVE_S", saved.string()}};
  r = harness::run_process(ISAMTOOL, salvage);
  ASSERT_TRUE(r.finished());
  // Exit code 1 goes with a salvage that made its files but lost records, here 400 - 199 = 201.
  EXPECT_EQ(r.exit_code, 1) << r.out;  // records 200..400 are lost
  EXPECT_NE(r.out.find("KVACTFIL: 199 records brought back into S:\\\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("201 cut off, beyond the end of the data file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KVACTFIL: 201 records of the data file lost\n"), std::string::npos) << r.out;
  std::vector<std::string> after;
  for (const char* f : {"KVACTFIL.IXP", "KVACTFIL.IX1", "KVACTFIL.DAT"}) after.push_back(harness::read_file(kv / f));
  EXPECT_TRUE(after == before) << "the damaged files changed";

  fs::copy_file(kv / "KVUIFIL.DAT", saved / "KVUIFIL.DAT");
  // Only the drives change; the typed input stays the same, and drive B is still the directory the
  // failed run was given.
  convert.env = {{"KV_DRIVE_A", saved.string()}, {"KV_DRIVE_B", zv.string()}};
  r = harness::run_process(KV2ZV, convert);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  // Element 0 is record 1, so the first 199 elements are records 1..199, the ones in the slots
  // kept.
  old.resize(199);
  EXPECT_TRUE(acctest::read_records(zv, "ZVACTFIL") == acctest::expected_new(old));
  harness::remove_tree(root.string());
}

}  // namespace
