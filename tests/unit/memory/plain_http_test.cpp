// Which URLs the light client takes, and how it splits them; libcurl keeps every other one.
#include "memory/plain_http.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(PlainHttpUrl, TakesPlainHttpAndLeavesTheRestToLibcurl) {
  struct Case { const char* url; bool taken; const char* host; int port; const char* target; };
  const Case cases[] = {
      {"http://127.0.0.1:41730/v1/records/ns/timeline?limit=1", true, "127.0.0.1", 41730, "/v1/records/ns/timeline?limit=1"},
      {"HTTP://localhost/v1/x", true, "localhost", 80, "/v1/x"},
      {"http://example.test", true, "example.test", 80, "/"},
      {"http://h:8080?a=1", true, "h", 8080, "/?a=1"},
      {"http://h:8080/p#frag", true, "h", 8080, "/p"},
      {"https://127.0.0.1:41730/v1/x", false, "", 0, ""},
      {"", false, "", 0, ""},
      {"/v1/x", false, "", 0, ""},
      {"http://user:pw@h/v1", false, "", 0, ""},
      {"http://[::1]:41730/v1", false, "", 0, ""},
      {"http://h:0/v1", false, "", 0, ""},
      {"http://h:65536/v1", false, "", 0, ""},
      {"http://h:80x/v1", false, "", 0, ""},
      {"http://h:/v1", false, "", 0, ""},
      {"http:///v1", false, "", 0, ""},
      {"http://h/a b", false, "", 0, ""},
      {"http://h/a\r\nX-Injected: 1", false, "", 0, ""},
      {"http://h/caf\xC3\xA9", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto parsed = plain_http_url(c.url);
    ASSERT_EQ(parsed.has_value(), c.taken) << c.url;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->target, c.target) << c.url;
  }
}

// What the statically linked hook can ask alone: plain http:// to a numeric IPv4 address.
TEST(PlainHttpUrl, OnlyTlsAndHostNamesNeedSharedLibraries) {
  struct Case { const char* url; bool needs; };
  const Case cases[] = {
      {"http://127.0.0.1:41730", false},
      {"HTTP://10.1.2.3/v1/x", false},
      {"http://localhost:41730", true},
      {"http://memory.internal:41730", true},
      {"http://127.1:41730", true},  // inet_pton takes the dotted quad only
      {"http://[::1]:41730", true},
      {"https://127.0.0.1:41730", true},
      {"http://user@127.0.0.1:41730", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_shared_libraries(c.url), c.needs) << c.url;
}

}  // namespace
}  // namespace tavrin
