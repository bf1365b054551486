#include "runtime/doctor.h"

namespace tavrin {

// The doctor report is not built yet: it prints nothing.
void print_doctor_report(Sink&) {}

}  // namespace tavrin
