#pragma once
// Makes standard input read as the given bytes, from their start, for code that reads fd 0.
#include <cstddef>
#include <cstdint>

namespace tavrin::fuzz {

void feed_stdin(const std::uint8_t* data, std::size_t size);

}  // namespace tavrin::fuzz
