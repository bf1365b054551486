// The viewer's access rules without a browser: login tokens, sessions, and what a request's head
// must hold (viewer_access.h). The browser test (tests/e2e/viewer_browser_test.cpp) drives the
// same rules through chromium.
#include "test_database.h"
#include "viewer_access.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrin::memory_server {
namespace {

TEST(ViewerAccess, RandomTokensAre256BitsOfHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto t = random_token();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 64u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(ViewerAccess, ALoginTokenWorksOnceAndOnlyWithinAMinute) {
  ViewerAccess access;
  auto token = issue_login_token(access, t0);
  ASSERT_TRUE(token);
  // An empty string, a token one character short and one with an extra character must all be
  // refused, so redemption compares the whole token and not just a prefix.
  EXPECT_FALSE(redeem_login_token(access, "", t0));
  EXPECT_FALSE(redeem_login_token(access, token->substr(1), t0));
  EXPECT_FALSE(redeem_login_token(access, *token + "0", t0));
  // Redeemed 1000 ms after issue, inside the lifetime; the session gets a fresh 64-character
  // cookie and CSRF value, distinct from each other and from the login token.
  auto session = redeem_login_token(access, *token, t0 + 1000);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->cookie.size(), 64u);
  EXPECT_EQ(session->csrf.size(), 64u);
  EXPECT_NE(session->cookie, session->csrf);
  EXPECT_NE(session->cookie, *token);
  EXPECT_FALSE(redeem_login_token(access, *token, t0 + 2000)) << "a token is single-use";

  auto late = issue_login_token(access, t0);
  ASSERT_TRUE(late);
  // Redeeming at exactly issue time plus login_token_lifetime_ms is refused, so the lifetime bound
  // is exclusive.
  EXPECT_FALSE(redeem_login_token(access, *late, t0 + login_token_lifetime_ms)) << "expired";
  // This time is earlier than the failed attempt, so a refusal here can only mean that the expired
  // lookup removed the token instead of only rejecting it at that moment.
  EXPECT_FALSE(redeem_login_token(access, *late, t0 + 1000)) << "an expired token is gone, not waiting";
}

TEST(ViewerAccess, AWrongGuessSpendsNoOtherToken) {
  ViewerAccess access;
  auto token = issue_login_token(access, t0);
  ASSERT_TRUE(token);
  std::string guess = *token;
  // Changes the character at index 10 to one that surely differs: an 'a' becomes 'b', and anything
  // else becomes 'a'.
  guess[10] = guess[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(redeem_login_token(access, guess, t0));
  // The near-miss guess did not consume the real token, which still redeems afterwards.
  EXPECT_TRUE(redeem_login_token(access, *token, t0));
}

TEST(ViewerAccess, OnlyTheNewestTokensAreKept) {
  ViewerAccess access;
  auto first = issue_login_token(access, t0);
  // Issuing max_login_tokens more tokens after the first pushes the first one out, so the store is
  // bounded and the oldest token is dropped before newer ones.
  for (std::size_t i = 0; i < max_login_tokens; ++i) issue_login_token(access, t0);
  EXPECT_FALSE(redeem_login_token(access, *first, t0));
}

TEST(ViewerAccess, SessionsEndAfterAnIdleHourAndAfterTwelveHoursInAnyCase) {
  ViewerAccess access;
  auto session = redeem_login_token(access, *issue_login_token(access, t0), t0);
  ASSERT_TRUE(session);
  // The hard end is fixed at redemption as t0 + session_lifetime_ms, whatever use follows.
  EXPECT_EQ(session->expires_ms, t0 + session_lifetime_ms);
  EXPECT_TRUE(find_session(access, session->cookie, t0 + session_idle_ms - 1));
  // Each request restarts the idle time, up to the hard end.
  std::int64_t now = t0;
  // Steps of half the idle span keep every gap under session_idle_ms, and the loop stops before
  // the hard end. With an idle hour and a twelve-hour lifetime, as the test name says, lookups run
  // at 0.5 h, 1 h and so on up to 11.5 h.
  while (now + session_idle_ms / 2 < t0 + session_lifetime_ms) {
    now += session_idle_ms / 2;
    EXPECT_TRUE(find_session(access, session->cookie, now)) << now - t0;
  }
  // At the hard end itself the session is refused, though its last use was only half an idle span
  // earlier, so the hard end is exclusive too.
  EXPECT_FALSE(find_session(access, session->cookie, t0 + session_lifetime_ms));

  auto idle = redeem_login_token(access, *issue_login_token(access, t0), t0);
  ASSERT_TRUE(idle);
  // A second session that is never used after redemption dies exactly at session_idle_ms.
  EXPECT_FALSE(find_session(access, idle->cookie, t0 + session_idle_ms));
  // live_sessions counts nothing here: the first session was already refused at its hard end, and
  // the second is past its idle limit at this time.
  EXPECT_EQ(live_sessions(access, t0 + session_idle_ms), 0u);
}

TEST(ViewerAccess, EndingASessionEndsItAndNoOther) {
  ViewerAccess access;
  auto a = redeem_login_token(access, *issue_login_token(access, t0), t0);
  auto b = redeem_login_token(access, *issue_login_token(access, t0), t0);
  ASSERT_TRUE(a && b);
  // Ending a by its cookie leaves b untouched, and an empty cookie never matches any session.
  end_session(access, a->cookie);
  EXPECT_FALSE(find_session(access, a->cookie, t0));
  EXPECT_TRUE(find_session(access, b->cookie, t0));
  EXPECT_FALSE(find_session(access, "", t0));
}

TEST(ViewerAccess, LoopbackHostsAndOrigins) {
  // Loopback names pass with or without a port, localhost is matched without regard to case, and
  // IPv6 loopback must be in brackets.
  for (const char* host : {"127.0.0.1", "127.0.0.1:41730", "localhost", "LocalHost:8080", "[::1]", "[::1]:41730"})
    EXPECT_TRUE(is_loopback_host_header(host)) << host;
  for (const char* host : {"", "evil.example", "evil.example:41730", "127.0.0.1.evil.example", "localhost.evil.example",
                           "127.0.0.2", "0.0.0.0:41730", "[::2]:1", "[::1]x", "127.0.0.1:", "127.0.0.1:80x",
                           "127.0.0.1:41730@evil", "192.168.1.10:41730", "[::ffff:127.0.0.1]"})
    EXPECT_FALSE(is_loopback_host_header(host)) << host;
  EXPECT_TRUE(is_loopback_origin("http://127.0.0.1:41730"));
  EXPECT_TRUE(is_loopback_origin("http://localhost:41730"));
  for (const char* origin : {"null", "https://127.0.0.1:41730", "http://evil.example", "file://", "127.0.0.1:41730",
                             "http://127.0.0.1:41730/"})
    EXPECT_FALSE(is_loopback_origin(origin)) << origin;
}

TEST(ViewerAccess, CookieHeaderAndSetCookie) {
  // cookie_value splits on semicolons, trims spaces around the value and matches the name exactly,
  // so xtavrin_viewer does not count, and an absent cookie gives a false result.
  EXPECT_EQ(cookie_value("tavrin_viewer=abc", "tavrin_viewer"), "abc");
  EXPECT_EQ(cookie_value("a=1; tavrin_viewer=abc; b=2", "tavrin_viewer"), "abc");
  EXPECT_EQ(cookie_value("a=1;tavrin_viewer= abc ", "tavrin_viewer"), "abc");
  EXPECT_FALSE(cookie_value("xtavrin_viewer=abc", "tavrin_viewer"));
  EXPECT_FALSE(cookie_value("", "tavrin_viewer"));
  // Max-Age is the remaining lifetime in seconds: an expiry of t0 + 3,600,000 ms minus a now of t0
  // gives 3600.
  ViewerSession s{"c0ffee", "csrf", t0 + 3600'000};
  EXPECT_EQ(session_cookie(s, t0), "tavrin_viewer=c0ffee; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");
  // Clearing keeps the same attributes but sends an empty value and Max-Age=0.
  EXPECT_EQ(cleared_session_cookie(), "tavrin_viewer=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

TEST(ViewerAccess, Paths) {
  // Only the viewer's own paths get a kind; the record API, health check and mcp paths give None,
  // so other handlers keep them.
  EXPECT_EQ(classify_viewer_path("/"), ViewerPath::Page);
  EXPECT_EQ(classify_viewer_path("/login"), ViewerPath::Login);
  EXPECT_EQ(classify_viewer_path("/logout"), ViewerPath::Logout);
  EXPECT_EQ(classify_viewer_path("/assets/app.js"), ViewerPath::Asset);
  EXPECT_EQ(classify_viewer_path("/viewer/api/timeline"), ViewerPath::Api);
  EXPECT_EQ(classify_viewer_path("/v1/records/x/timeline"), ViewerPath::None);
  EXPECT_EQ(classify_viewer_path("/health"), ViewerPath::None);
  EXPECT_EQ(classify_viewer_path("/mcp"), ViewerPath::None);
}

// Members initialise in declaration order, so access exists before session is redeemed from it at
// t0; head() builds a request on a loopback Host that carries this session's cookie and leaves the
// other three fields empty.
struct ViewerRules : ::testing::Test {
  ViewerAccess access;
  ViewerSession session = *redeem_login_token(access, *issue_login_token(access, t0), t0);
  ViewerRequestHead head(std::string method, std::string path) {
    return {std::move(method), std::move(path), "127.0.0.1:41730", "", "", "tavrin_viewer=" + session.cookie, ""};
  }
  // Every check runs at t0, so the fixture's session is always within both its idle and hard
  // limits.
  int status(ViewerPath kind, const ViewerRequestHead& h) { return check_viewer_request(access, kind, h, t0).status; }
};

TEST_F(ViewerRules, ReadingTakesASessionOnALoopbackHost) {
  auto read = head("GET", "/viewer/api/timeline");
  auto allowed = check_viewer_request(access, ViewerPath::Api, read, t0);
  // A status of 0 means allowed, and the result carries the session found, so the caller can read
  // its CSRF token.
  EXPECT_EQ(allowed.status, 0);
  ASSERT_TRUE(allowed.session);
  EXPECT_EQ(allowed.session->csrf, session.csrf);
  EXPECT_EQ(status(ViewerPath::Page, head("GET", "/")), 0);
  EXPECT_EQ(status(ViewerPath::Asset, head("GET", "/assets/app.js")), 0);

  // The same rules hold for page, asset and API alike: a missing or unknown session gives 401,
  // while a bad or missing Host gives 403.
  for (ViewerPath kind : {ViewerPath::Page, ViewerPath::Asset, ViewerPath::Api}) {
    auto no_cookie = read;
    no_cookie.cookie = "";
    EXPECT_EQ(status(kind, no_cookie), 401);
    auto wrong = read;
    wrong.cookie = "tavrin_viewer=" + std::string(64, '0');
    EXPECT_EQ(status(kind, wrong), 401);
    // The API key is no session.
    auto key = read;
    key.cookie = "tavrin_viewer=tv_TestKey0123456789abcdefghijklmnopqrstuv";
    EXPECT_EQ(status(kind, key), 401);
    // DNS rebinding: the attacker's name for this address.
    auto rebound = read;
    rebound.host = "attacker.example:41730";
    // The Host check refuses with 403 even though the cookie here is a valid one.
    EXPECT_EQ(status(kind, rebound), 403);
    auto no_host = read;
    no_host.host = "";
    EXPECT_EQ(status(kind, no_host), 403);
  }
}

TEST_F(ViewerRules, ForeignOriginsAndCrossSiteFetchesAreRefused) {
  auto read = head("GET", "/viewer/api/timeline");
  read.origin = "http://127.0.0.1:41730";
  EXPECT_EQ(status(ViewerPath::Api, read), 0);
  // Loopback origins fail too when their host spelling or port differs from this request's Host,
  // so the origin must name this very host and not just any loopback address.
  for (const char* origin : {"http://evil.example", "null", "http://localhost:41730", "http://127.0.0.1:9999"}) {
    read.origin = origin;
    EXPECT_EQ(status(ViewerPath::Api, read), 403) << origin;
  }
  read.origin = "";
  // With no Origin, Sec-Fetch-Site decides, and for the API only same-origin passes; even
  // same-site is refused.
  read.sec_fetch_site = "cross-site";
  EXPECT_EQ(status(ViewerPath::Api, read), 403);
  read.sec_fetch_site = "same-site";
  EXPECT_EQ(status(ViewerPath::Api, read), 403);
  read.sec_fetch_site = "same-origin";
  EXPECT_EQ(status(ViewerPath::Api, read), 0);
  // The page itself may be typed or bookmarked (none), never embedded or fetched cross-site.
  auto page = head("GET", "/");
  page.sec_fetch_site = "none";
  EXPECT_EQ(status(ViewerPath::Page, page), 0);
  page.sec_fetch_site = "cross-site";
  EXPECT_EQ(status(ViewerPath::Page, page), 403);
}

TEST_F(ViewerRules, AChangeTakesPostAnOriginAndTheSessionsCsrfToken) {
  auto change = head("POST", "/viewer/api/forget");
  change.origin = "http://127.0.0.1:41730";
  // A change needs POST, an Origin naming this host and the CSRF value of this very session; each
  // missing piece gives 403, except a missing session, which gives 401.
  change.csrf = session.csrf;
  EXPECT_EQ(status(ViewerPath::Api, change), 0);
  EXPECT_EQ(status(ViewerPath::Logout, change), 0);

  auto no_csrf = change;
  no_csrf.csrf = "";
  EXPECT_EQ(status(ViewerPath::Api, no_csrf), 403);
  auto wrong_csrf = change;
  // The session cookie in the CSRF slot is refused, so the two values are not interchangeable.
  wrong_csrf.csrf = session.cookie;
  EXPECT_EQ(status(ViewerPath::Api, wrong_csrf), 403);
  auto no_origin = change;
  no_origin.origin = "";
  EXPECT_EQ(status(ViewerPath::Api, no_origin), 403);
  auto foreign = change;
  foreign.origin = "http://evil.example";
  EXPECT_EQ(status(ViewerPath::Api, foreign), 403);
  auto no_session = change;
  no_session.cookie = "";
  EXPECT_EQ(status(ViewerPath::Api, no_session), 401);
  // Another session's token does not do.
  auto other = redeem_login_token(access, *issue_login_token(access, t0), t0);
  auto crossed = change;
  crossed.csrf = other->csrf;
  EXPECT_EQ(status(ViewerPath::Api, crossed), 403);

  // A wrong method gives 405: logout takes only POST, the page only GET, and the API refuses
  // DELETE.
  EXPECT_EQ(status(ViewerPath::Logout, head("GET", "/logout")), 405);
  EXPECT_EQ(status(ViewerPath::Page, head("POST", "/")), 405);
  EXPECT_EQ(status(ViewerPath::Api, head("DELETE", "/viewer/api/forget")), 405);
}

TEST_F(ViewerRules, TheLoginLinkNeedsNoSessionButALoopbackHost) {
  auto login = head("GET", "/login");
  login.cookie = "";
  login.sec_fetch_site = "cross-site";  // opened from a file or another program
  // Login is the one kind that passes with no cookie and a cross-site fetch, as it carries no
  // session yet.
  EXPECT_EQ(status(ViewerPath::Login, login), 0);
  auto probe = login;
  probe.method = "HEAD";
  // Only GET is accepted for login, so even HEAD gets 405.
  EXPECT_EQ(status(ViewerPath::Login, probe), 405);
  // The loopback Host rule still applies to login and gives 403.
  login.host = "evil.example";
  EXPECT_EQ(status(ViewerPath::Login, login), 403);
}

}  // namespace
}  // namespace tavrin::memory_server
