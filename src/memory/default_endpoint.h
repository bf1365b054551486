#pragma once
// The address of the local memory service. The hook uses it as its base URL when TAVRIN_URL is
// unset, and tavrin-memory-server listens on it by default, so a user without a hosted account
// needs no URL setting at all.

namespace tavrin {

inline constexpr int default_service_port = 41730;
inline constexpr const char* default_service_host = "127.0.0.1";
inline constexpr const char* default_base_url = "http://127.0.0.1:41730";

}  // namespace tavrin
