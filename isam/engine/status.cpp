/*
 * Searches the engine's status stack and turns codes into text. Both searches go through
 * status_depth and status_entry, from the bottom code up, so they leave the stack as it was.
 */
#include "isam/status.h"

#include "isam/isam.h"

namespace isam {

namespace {

struct CodeName {
  int16_t code;
  const char* name;
};

constexpr CodeName CODE_NAMES[] = {
    {END_OF_INDEX, "END_OF_INDEX"},
    {START_OF_INDEX, "START_OF_INDEX"},
    {KEY_NOT_FOUND, "KEY_NOT_FOUND"},
    {DUPLICATE_KEY, "DUPLICATE_KEY"},
    {FILE_IN_USE, "FILE_IN_USE"},
    {NO_FREE_BLOCK, "NO_FREE_BLOCK"},
    {INDEX_FILE_ERROR, "INDEX_FILE_ERROR"},
    {DISK_FULL, "DISK_FULL"},
    {DATA_FILE_FULL, "DATA_FILE_FULL"},
    {FILE_READ_ONLY, "FILE_READ_ONLY"},
    {CREATE_FAILED, "CREATE_FAILED"},
    {OPEN_INDEX_FAILED, "OPEN_INDEX_FAILED"},
    {OPEN_DATA_FAILED, "OPEN_DATA_FAILED"},
    {RECORD_READ_FAILED, "RECORD_READ_FAILED"},
    {RECORD_WRITE_FAILED, "RECORD_WRITE_FAILED"},
    {NODE_READ_FAILED, "NODE_READ_FAILED"},
    {NODE_WRITE_FAILED, "NODE_WRITE_FAILED"},
    {NEW_NODE_FAILED, "NEW_NODE_FAILED"},
    {FREE_NODE_FAILED, "FREE_NODE_FAILED"},
    {TREE_TOO_DEEP, "TREE_TOO_DEEP"},
};

}  // namespace

bool status_holds(const Engine& e, int16_t code) {
  for (int16_t i = 1; i <= status_depth(e); ++i)
    if (status_entry(e, i) == code) return true;
  return false;
}

bool status_holds_error(const Engine& e) {
  // Errors are the negative codes: a stack holding just KEY_NOT_FOUND (3) gives false, one with
  // NODE_READ_FAILED (-105) at any depth gives true.
  for (int16_t i = 1; i <= status_depth(e); ++i)
    if (status_entry(e, i) < 0) return true;
  return false;
}

const char* status_name(int16_t code) {
  if (code == 0) return "0";
  for (const CodeName& c : CODE_NAMES)
    if (c.code == code) return c.name;
  // A code without a row in CODE_NAMES ends here, so a new status code needs a row there too.
  return "?";
}

}  // namespace isam
