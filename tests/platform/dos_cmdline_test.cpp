// The command line as the DOS programs read it: the first character of the
// first argument.
#include "platform/dos/dos_cmdline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(CommandLine, FirstCharacterOfFirstArgument) {
  struct Case { std::vector<const char*> args; int16_t first; };
  const std::vector<Case> cases = {
      {{}, -1},         {{"35"}, '3'},     {{"1", "9"}, '1'}, {{"p"}, 'p'},
      {{" \t3"}, '3'},  {{"", "x"}, 'x'},  {{" "}, -1},       {{"\xe9"}, 0xE9},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kvins"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(dos_first_arg_char(static_cast<int>(argv.size()), argv.data()), c.first);
  }
}

}  // namespace
