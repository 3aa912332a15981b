// Questions a caller asks of the engine's status stack after an operation,
// and the names of its codes for messages and logs.
#pragma once

#include <cstdint>

namespace isam {

class Engine;

// Whether any code on the stack (bottom to top) is `code`.
bool status_holds(const Engine& e, int16_t code);
// Whether any code on the stack is an error (a negative code): the
// operation failed, or succeeded while something beneath it did not.
bool status_holds_error(const Engine& e);
// The name of a status code as isam/isam.h spells it ("DUPLICATE_KEY"); "0"
// for 0, "?" for a number that is no code.
const char* status_name(int16_t code);

}  // namespace isam
