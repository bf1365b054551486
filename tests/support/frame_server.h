#pragma once
// A loopback TCP server that speaks the framed protocol of the sidecar and the local daemon as a
// test scripts it: a normal answer frame, raw bytes, or silence.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

struct FrameScript {
  std::optional<std::string> answer_payload;  // sent as one frame
  std::string raw_answer;                     // sent as it is when there is no payload
  bool never_answer = false;                  // read the request, then keep the connection open
};

struct FrameServer;
struct FrameServerStop {
  void operator()(FrameServer* server) const;
};
using FrameServerPtr = std::unique_ptr<FrameServer, FrameServerStop>;

FrameServerPtr start_frame_server(FrameScript script);
std::uint16_t frame_server_port(const FrameServer& server);
// The payloads of the request frames received so far.
std::vector<std::string> frame_server_requests(FrameServer& server);

// The bytes of one frame: 4-byte big-endian length, then the payload.
std::string frame_bytes(const std::string& payload);
std::string frame_header(std::uint32_t length);

}  // namespace tavrin::test
