// setenv and unsetenv for the engine tests built for Windows, whose C library
// has _putenv_s in their place. Included before each of those tests' sources.
#pragma once

#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
