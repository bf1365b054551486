#include "runtime/static_program.h"

#include <sys/auxv.h>

namespace tavrin {

// The kernel passes the dynamic loader's base address to a program that has one, and 0 to one
// that has none.
bool statically_linked() { return ::getauxval(AT_BASE) == 0; }

}  // namespace tavrin
