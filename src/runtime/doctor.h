#pragma once
#include "runtime/answer.h"

namespace tavrin {

// The plain-text health report for a person at a terminal.
void print_doctor_report(Sink& sink);

}  // namespace tavrin
