// verify_bench DIR NAME [ROUNDS [APART_FROM [WALKS_APART_FROM]]]
// Times the check of the indexed file NAME in DIR both ways, a round of each
// in turn: all on one thread (verify_indexed_file_summary) and as kv2zv asks
// for it (verify_indexed_file_first, whose secondary walk may go on a second
// thread). Prints each way's median and fastest microseconds, and the
// first round's apart, whose pages were not yet touched; exits 1 when the
// two ways disagree on the count of problems. APART_FROM sets the slots from
// which the records are read on the second thread (verify_apart_from).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "isam/verify.h"

namespace {

constexpr int MOST = 1001;
double serial_us[MOST], first_us[MOST];

double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ignore(void*, const char*) {}

void print(const char* way, double* us, int n) {
  const double cold = us[0];
  std::sort(us, us + n);
  std::printf("%-8s first round %8.0f us  median %8.0f us  fastest %8.0f us  (%d rounds)\n", way, cold, us[n / 2],
              us[0], n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: verify_bench DIR NAME [ROUNDS [APART_FROM [WALKS_APART_FROM]]]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::min(MOST, std::max(1, std::atoi(argv[3]))) : 21;
  if (argc > 4) isam::verify_apart_from(static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  if (argc > 5) isam::verify_walks_apart_from(static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)));
  isam::verify_summary s{};
  int32_t n_serial = 0, n_first = 0;
  for (int i = 0; i < rounds; ++i) {
    // Which way goes first alternates, so that neither always finds the
    // other's pages warm.
    for (int way = 0; way < 2; ++way) {
      const bool serial = (way == 0) == (i % 2 == 0);
      const double t0 = now_us();
      if (serial) n_serial = isam::verify_indexed_file_summary(argv[1], argv[2], ignore, nullptr, &s);
      else n_first = isam::verify_indexed_file_first(argv[1], argv[2], ignore, nullptr, &s);
      (serial ? serial_us : first_us)[i] = now_us() - t0;
    }
  }
  print("serial", serial_us, rounds);
  print("first", first_us, rounds);
  std::printf("problems %d / %d, entries %d, walked apart: %s\n", n_serial, n_first, s.index[0].entries,
              isam::verify_last_apart() == isam::VerifyApart::taken ? "taken"
              : isam::verify_last_apart() == isam::VerifyApart::no  ? "no"
                                                                    : "walked again");
  return n_serial == n_first ? 0 : 1;
}
