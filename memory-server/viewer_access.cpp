/*
 * Keeps the viewer's login tokens and sessions in one mutex-guarded ViewerAccess, and applies the
 * rules every viewer request must pass. A token from issue_login_token is spent by
 * redeem_login_token, which starts a session. find_session then finds that session from its cookie
 * on each later request and restarts its idle time. Most calls first sweep out what has expired;
 * redeem_login_token instead checks the expiry of the token it found. check_viewer_request joins
 * the session lookup with the Host, Origin, Sec-Fetch-Site and method checks, and returns the
 * session a request may act under.
 */
#include "viewer_access.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "keys.h"
#include "runtime/hex.h"
#include "runtime/text.h"

namespace tavrin::memory_server {
namespace {

// A port of one to five digits. An empty port, as in "localhost:", fails, so a Host ending in a
// colon is refused.
bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Case folding is ASCII only: just 'A' to 'Z' are lowered, by adding 32, so "LocalHost" equals
// "localhost".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> random_token() {
  std::uint8_t bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, or be interrupted by a signal. The loop adds up
  // partial reads and retries on EINTR; any other failure, or a zero return, gives no token.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return hex_bytes(bytes, sizeof bytes);
}

namespace {

// Called with the lock held.
void drop_expired(ViewerAccess& access, std::int64_t now_ms) {
  // A token dies at its expiry instant, not after it. A session goes after an idle hour or twelve
  // hours from creation, whichever comes first: created at 0 and last used at 11.5 h, it is gone
  // at 12 h.
  std::erase_if(access.tokens, [&](const PendingLogin& p) { return p.expires_ms <= now_ms; });
  std::erase_if(access.sessions, [&](const LiveSession& s) {
    return s.last_ms + session_idle_ms <= now_ms || s.created_ms + session_lifetime_ms <= now_ms;
  });
}

}  // namespace

std::optional<std::string> issue_login_token(ViewerAccess& access, std::int64_t now_ms) {
  // Made before the lock is taken, so the system call does not keep other threads waiting on the
  // mutex.
  std::optional<std::string> token = random_token();
  if (!token) return std::nullopt;
  std::lock_guard lock(access.mu);
  drop_expired(access, now_ms);
  // Tokens are appended in the order they are issued, so the front is the earliest issued; a
  // seventeenth live token pushes it out.
  if (access.tokens.size() >= max_login_tokens) access.tokens.erase(access.tokens.begin());
  access.tokens.push_back({*token, now_ms + login_token_lifetime_ms});
  return token;
}

std::optional<ViewerSession> redeem_login_token(ViewerAccess& access, std::string_view token, std::int64_t now_ms) {
  // Both values are made before the lock, whether or not the token turns out to match.
  std::optional<std::string> cookie = random_token();
  std::optional<std::string> csrf = random_token();
  std::lock_guard lock(access.mu);
  // Every stored token is compared, so the time taken says nothing about which one matched.
  std::size_t found = access.tokens.size();
  for (std::size_t i = 0; i < access.tokens.size(); ++i)
    if (keys_equal(access.tokens[i].token, token) && !token.empty()) found = i;
  if (found == access.tokens.size()) return std::nullopt;
  bool valid = access.tokens[found].expires_ms > now_ms;
  access.tokens.erase(access.tokens.begin() + static_cast<std::ptrdiff_t>(found));  // used once, valid or not
  drop_expired(access, now_ms);
  if (!valid || !cookie || !csrf) return std::nullopt;
  // At sixteen sessions, the one used least recently (smallest last_ms) makes room.
  if (access.sessions.size() >= max_sessions) {
    auto oldest = std::min_element(access.sessions.begin(), access.sessions.end(),
                                   [](const LiveSession& a, const LiveSession& b) { return a.last_ms < b.last_ms; });
    access.sessions.erase(oldest);
  }
  access.sessions.push_back({*cookie, *csrf, now_ms, now_ms});
  // The expiry given back is the hard twelve-hour end. The idle limit is enforced only by
  // drop_expired.
  return ViewerSession{*cookie, *csrf, now_ms + session_lifetime_ms};
}

std::optional<ViewerSession> find_session(ViewerAccess& access, std::string_view cookie, std::int64_t now_ms) {
  std::lock_guard lock(access.mu);
  // Sweeping first means an expired session cannot be found and then brought back to life by the
  // last_ms update below.
  drop_expired(access, now_ms);
  LiveSession* found = nullptr;
  for (LiveSession& s : access.sessions)
    if (keys_equal(s.cookie, cookie) && !cookie.empty()) found = &s;
  if (!found) return std::nullopt;
  found->last_ms = now_ms;
  return ViewerSession{found->cookie, found->csrf, found->created_ms + session_lifetime_ms};
}

void end_session(ViewerAccess& access, std::string_view cookie) {
  std::lock_guard lock(access.mu);
  std::erase_if(access.sessions, [&](const LiveSession& s) { return keys_equal(s.cookie, cookie) && !cookie.empty(); });
}

std::size_t live_sessions(ViewerAccess& access, std::int64_t now_ms) {
  std::lock_guard lock(access.mu);
  drop_expired(access, now_ms);
  return access.sessions.size();
}

bool is_loopback_host_header(std::string_view host) {
  std::string_view name = host;
  // A bracketed IPv6 name: "[::1]:8080" splits into "[::1]" and ":8080". Anything after the
  // bracket other than a colon and digits is refused.
  if (host.starts_with("[")) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest[0] == ':' && all_digits(rest.substr(1)))) return false;
    return name == "[::1]";
  }
  // The first colon ends the name, so an unbracketed "::1" is refused, because ":1" is not all
  // digits.
  if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!all_digits(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  return name == "127.0.0.1" || equal_ignoring_case(name, "localhost");
}

bool is_loopback_origin(std::string_view origin) {
  return origin.starts_with("http://") && is_loopback_host_header(origin.substr(7));
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  // Walks the header one semicolon-separated pair at a time. Pairs without '=' are skipped, names
  // are compared case-sensitively after trimming, and the first pair with the name wins: "a=1;
  // tavrin_viewer=x" gives "x".
  while (!header.empty()) {
    std::size_t semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

std::string session_cookie(const ViewerSession& session, std::int64_t now_ms) {
  // Seconds left, rounded down and never negative: twelve hours ahead gives Max-Age=43200.
  std::int64_t max_age = std::max<std::int64_t>(0, (session.expires_ms - now_ms) / 1000);
  return std::string(session_cookie_name) + "=" + session.cookie + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
         std::to_string(max_age);
}

std::string cleared_session_cookie() {
  return std::string(session_cookie_name) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";
}

ViewerPath classify_viewer_path(std::string_view path) {
  // Exact matches only, so "/login/" is None and falls to the API's rules.
  if (path == "/") return ViewerPath::Page;
  if (path == "/login") return ViewerPath::Login;
  if (path == "/logout") return ViewerPath::Logout;
  if (path.starts_with("/assets/")) return ViewerPath::Asset;
  if (path.starts_with("/viewer/")) return ViewerPath::Api;
  return ViewerPath::None;
}

AccessDecision check_viewer_request(ViewerAccess& access, ViewerPath kind, const ViewerRequestHead& head,
                                    std::int64_t now_ms) {
  auto refuse = [](int status, std::string message) { return AccessDecision{status, std::move(message), std::nullopt}; };
  // A foreign name for this address is how DNS rebinding reaches a loopback service.
  if (!is_loopback_host_header(head.host))
    return refuse(403, "the viewer answers only to a loopback Host (127.0.0.1, localhost or [::1])");
  if (!head.origin.empty() && (!is_loopback_origin(head.origin) || !equal_ignoring_case(head.origin.substr(7), head.host)))
    return refuse(403, "requests from another origin are refused");
  // Reading and changing come only from the viewer's own pages; a login link may be opened from
  // anywhere (a terminal, a file), and the token is its credential.
  bool own_page_only = kind == ViewerPath::Api || kind == ViewerPath::Logout || head.method == "POST";
  // An absent header skips this check. Otherwise Api, Logout and any POST need same-origin, Login
  // takes any value, and Page and Asset also accept "none", a navigation the user started
  // directly.
  if (!head.sec_fetch_site.empty() && head.sec_fetch_site != "same-origin" &&
      (own_page_only || (kind != ViewerPath::Login && head.sec_fetch_site != "none")))
    return refuse(403, "cross-site requests are refused");

  bool changes = kind == ViewerPath::Logout || (kind == ViewerPath::Api && head.method == "POST");
  // Logout and an Api POST are changes and need POST. Everything else needs GET or HEAD, so an Api
  // PUT gets "use GET".
  if (changes ? head.method != "POST" : head.method != "GET" && head.method != "HEAD")
    return refuse(405, changes ? "use POST" : "use GET");
  // Only a GET spends the token: a HEAD (a link preview, a probe) would use it up unseen.
  if (kind == ViewerPath::Login) return head.method == "GET" ? AccessDecision{} : refuse(405, "use GET");

  std::optional<std::string> cookie = cookie_value(head.cookie, session_cookie_name);
  // find_session restarts the idle time, so any request with a live cookie keeps the session
  // alive, even one refused below.
  std::optional<ViewerSession> session = cookie ? find_session(access, *cookie, now_ms) : std::nullopt;
  if (!session) return refuse(401, "no viewer session: run `tavrin memory open` for a login link");
  if (changes) {
    // When an Origin is present, it was already checked above to be loopback and to match Host; a
    // change may not leave it out.
    if (head.origin.empty()) return refuse(403, "a change must come with the Origin header of the viewer's page");
    if (head.csrf.empty() || !keys_equal(head.csrf, session->csrf))
      return refuse(403, "a change must carry the session's CSRF token");
  }
  return {0, {}, std::move(session)};
}

}  // namespace tavrin::memory_server
