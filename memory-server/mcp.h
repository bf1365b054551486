#pragma once
// The Model Context Protocol endpoint (/mcp): JSON-RPC 2.0 messages posted over streamable HTTP
// and answered with plain application/json. Pure: the body and two headers in, a status and a
// body out. Each tool is one call of handle_request with the matching route and body, so that
// validation and storage stay in one place.
//
// The server keeps nothing per client and issues no Mcp-Session-Id: every POST stands alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "service.h"
#include "store.h"

namespace tavrin::memory_server {

// Newest first; an initialize asking for another revision is answered with the first.
inline constexpr std::string_view mcp_protocol_versions[] = {"2025-11-25", "2025-06-18"};

struct McpRequest {
  std::string body;
  std::string protocol_version;  // the MCP-Protocol-Version header; empty when absent
  std::string origin;            // the Origin header; empty when absent
};

// A request gets 200 with its JSON-RPC response (errors included); a notification or a client's
// response gets 202 with an empty body; a body that is no JSON-RPC request gets 400 with an error
// response; a foreign Origin gets 403.
// A tool call outside the key's namespaces (access.h) gets 403 with a JSON-RPC error.
ServiceResponse handle_mcp(Store& store, const McpRequest& request, std::int64_t now_ms);
ServiceResponse handle_mcp(Store& store, const McpRequest& request, const Access& access, std::int64_t now_ms);

}  // namespace tavrin::memory_server
