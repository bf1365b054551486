#include "options.h"

#include <gtest/gtest.h>

#include "memory/default_endpoint.h"

namespace tavrin::memory_server {
namespace {

TEST(Options, Defaults) {
  ParsedOptions p = parse_options({});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.host, default_service_host);
  EXPECT_EQ(p.options.port, default_service_port);
  EXPECT_EQ(p.options.db_path, "");
}

TEST(Options, Forms) {
  ParsedOptions p = parse_options({"--listen", "127.0.0.1:0", "--db=/tmp/m.db", "--keys-file", "/k", "--port-file", "/p"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.host, "127.0.0.1");
  EXPECT_EQ(p.options.port, 0);
  EXPECT_EQ(p.options.db_path, "/tmp/m.db");
  EXPECT_EQ(p.options.keys_file, "/k");
  EXPECT_EQ(p.options.port_file, "/p");
  ParsedOptions v6 = parse_options({"--listen", "[::1]:8080"});
  EXPECT_EQ(v6.options.host, "::1");
  EXPECT_EQ(v6.options.port, 8080);
}

TEST(Options, Errors) {
  const std::vector<std::vector<std::string>> bad = {
      {"--listen"}, {"--listen", "127.0.0.1"}, {"--listen", "127.0.0.1:65536"}, {"--listen", ":80"},
      {"--listen", "h:8x"}, {"--db", ""}, {"--verbose"}, {"--listen", "[::1:80"},
  };
  for (const auto& args : bad) EXPECT_NE(parse_options(args).error, "") << args[0] << " " << (args.size() > 1 ? args[1] : "");
}

TEST(Options, DataDirectory) {
  EXPECT_EQ(data_directory("/x/data", "/home/u"), "/x/data/tavrin-memory");
  EXPECT_EQ(data_directory("relative", "/home/u"), "/home/u/.local/share/tavrin-memory");
  EXPECT_EQ(data_directory("", "/home/u"), "/home/u/.local/share/tavrin-memory");
  EXPECT_EQ(data_directory(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(data_directory(nullptr, "~"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::memory_server
