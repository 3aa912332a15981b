// The DOS command tail as the programs see it: arguments are split at blanks
// and tabs, and a program that looks at its first argument sees its first
// character.
#pragma once

#include <cstdint>

// First character of the first argument of the command line given by the
// host's argc/argv (the arguments after the program name, joined by blanks as
// DOS would pass them in one command tail, then split at blanks and tabs).
// Returns the character 0..255 unchanged, or -1 when there is no argument.
int16_t dos_first_arg_char(int argc, const char* const* argv);
