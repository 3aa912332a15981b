#include "convert/account_check.h"

#include <cstdio>
#include <cstring>

#include "convert/accounts.h"
#include "convert/screen.h"
#include "convert/staged/staged_file.h"
#include "isam/verify.h"

namespace {

// The first problem the verifier reports, cut to one screen line.
struct FirstProblem {
  char text[80];
  bool set;
};

void keep_first(void* ctx, const char* problem) {
  FirstProblem& f = *static_cast<FirstProblem*>(ctx);
  if (f.set) return;
  std::snprintf(f.text, sizeof f.text, "%s", problem);
  f.set = true;
}

isam::verify_summary summary;  // large: static

// The verifier reads each new file from its start in large transfers: the
// move takes its CRC-32 from those bytes instead of reading the file again.
void note_read(void*, const char* path, uint32_t offset, const uint8_t* bytes, uint32_t n) {
  staged_note_read(path, offset, bytes, n);
}

}  // namespace

bool new_accounts_sound(const Conversion& c) {
  FirstProblem first{};
  isam::verify_observe_reads(note_read, nullptr);
  const int32_t problems =
      isam::verify_indexed_file_first(c.zv_dir, ZV_ACCOUNT_WORK_NAME, keep_first, &first, &summary);
  isam::verify_observe_reads(nullptr, nullptr);
  const int64_t want = c.n_converted;
  const bool counted = summary.index[0].entries == want && summary.data.slots_in_use == want &&
                       summary.index[1].entries == want;
  if (problems == 0 && counted) return true;
  show_error("the new ZV ACTFILE did not verify");
  char line[96];
  if (problems > 0)
    std::snprintf(line, sizeof line, "%s", first.text);
  else
    std::snprintf(line, sizeof line, "it holds %ld records where %lu were converted",
                  static_cast<long>(summary.index[0].entries), static_cast<unsigned long>(c.n_converted));
  show_note(line);
  return false;
}
