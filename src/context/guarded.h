#pragma once
#include <string>

namespace tavrin {

// A context layer that fails has nothing to say: the run goes on with the next one.
template <typename Layer>
std::string guarded(Layer&& layer) {
  try {
    return layer();
  } catch (...) {
    return {};
  }
}

}  // namespace tavrin
