#pragma once

namespace tavrin {

inline constexpr const char* program_name = "tavrin-record-hook";
inline constexpr const char* program_version = "0.52.0";

}  // namespace tavrin
