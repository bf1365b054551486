#include "runtime/loopback.h"

#include <gtest/gtest.h>

#include <chrono>

#include "frame_server.h"
#include "http_test_server.h"
#include "runtime/state_dir.h"
#include "test_env.h"

namespace tavrin {
namespace {

TEST(Loopback, PortParsing) {
  struct Case { std::string text; std::optional<std::uint16_t> port; };
  const Case cases[] = {
      {"41730\n", 41730}, {"  8080  ", 8080}, {"+80", 80}, {"0", 0}, {"65535", 65535},
      {"65536", std::nullopt}, {"70000", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
      {"\n", std::nullopt}, {"+", std::nullopt}, {"80 81", std::nullopt}, {"0x50", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << c.text;
}

TEST(Loopback, PortFileLivesInTheStateDirectory) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", dir.path);
  EXPECT_FALSE(read_port_file("daemon.port"));
  ASSERT_TRUE(create_state_dir());
  test::write_file(state_file("daemon.port"), "5123\n");
  EXPECT_EQ(read_port_file("daemon.port"), 5123);
  test::write_file(state_file("daemon.port"), "\xFF\xFE");
  EXPECT_FALSE(read_port_file("daemon.port"));
}

TEST(Loopback, RequestAndAnswerFrames) {
  auto server = test::start_frame_server({R"({"stdout":"hi"})", "", false});
  auto answer = loopback_request(test::frame_server_port(*server), R"({"ping":1})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"stdout":"hi"})");
  auto requests = test::frame_server_requests(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], R"({"ping":1})");
}

TEST(Loopback, BadAnswersAreNoAnswer) {
  const std::string cases[] = {
      test::frame_header(0),                              // empty frame
      test::frame_header(16777217),                       // one byte over the limit
      test::frame_header(10) + "short",                   // closed before the payload ended
      std::string("\x00\x00", 2),                         // closed inside the length
      "",                                                 // closed without a word
  };
  for (const auto& raw : cases) {
    auto server = test::start_frame_server({std::nullopt, raw, false});
    EXPECT_FALSE(loopback_request(test::frame_server_port(*server), "{}")) << raw.size();
  }
}

TEST(Loopback, RefusedPortIsNoAnswer) {
  EXPECT_FALSE(loopback_request(static_cast<std::uint16_t>(test::refused_port()), "{}"));
}

TEST(Loopback, SilentServerIsGivenUpAfterTheReadLimit) {
  auto server = test::start_frame_server({std::nullopt, "", true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loopback_request(test::frame_server_port(*server), "{}"));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 7.0);
  EXPECT_LT(seconds, 20.0);
}

}  // namespace
}  // namespace tavrin
