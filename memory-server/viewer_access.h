#pragma once
// Who may use the viewer, the browser pages the service serves at `/`. The API key never reaches
// the browser: a holder of the key asks for a login token (POST /v1/viewer/login), a random
// single-use value that lives a minute; the browser exchanges it once (GET /login?token=...) for a
// session, kept in this process only, whose random value travels in an HttpOnly, SameSite=Strict
// cookie. Every state-changing request must also carry the session's CSRF token, and every viewer
// request must name a loopback Host (and Origin, when it has one), so that a foreign page, DNS
// rebinding included, can neither read nor change anything.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::memory_server {

inline constexpr std::int64_t login_token_lifetime_ms = 60'000;
inline constexpr std::int64_t session_idle_ms = 60LL * 60'000;        // ends after an hour without a request
inline constexpr std::int64_t session_lifetime_ms = 12LL * 3600'000;  // and after twelve hours in any case
inline constexpr std::size_t max_login_tokens = 16;  // past these, the oldest goes
inline constexpr std::size_t max_sessions = 16;
inline constexpr std::string_view session_cookie_name = "tavrin_viewer";
inline constexpr std::string_view csrf_header_name = "X-CSRF-Token";

// 32 random bytes (getrandom) as 64 hexadecimal digits; nothing when the kernel gives no entropy.
std::optional<std::string> random_token();

struct ViewerSession {
  std::string cookie;  // the cookie's value
  std::string csrf;
  std::int64_t expires_ms = 0;  // the hard end; an idle hour ends it sooner
};

struct PendingLogin {
  std::string token;
  std::int64_t expires_ms = 0;
};

struct LiveSession {
  std::string cookie;
  std::string csrf;
  std::int64_t created_ms = 0;
  std::int64_t last_ms = 0;
};

// The login tokens and sessions of this process, which every call below may use from any thread.
struct ViewerAccess {
  std::mutex mu;
  std::vector<PendingLogin> tokens;
  std::vector<LiveSession> sessions;
};

// A new login token, or nothing when no random value could be made.
std::optional<std::string> issue_login_token(ViewerAccess& access, std::int64_t now_ms);
// Consumes the token, whether or not it is still valid; a new session when it was. Every stored
// token is compared in constant time, none skipped.
std::optional<ViewerSession> redeem_login_token(ViewerAccess& access, std::string_view token, std::int64_t now_ms);
// The live session of a cookie value; counts as a request of the session (its idle time restarts).
std::optional<ViewerSession> find_session(ViewerAccess& access, std::string_view cookie, std::int64_t now_ms);
void end_session(ViewerAccess& access, std::string_view cookie);
std::size_t live_sessions(ViewerAccess& access, std::int64_t now_ms);

// "127.0.0.1", "localhost" or "[::1]", each with an optional port: the only Host a viewer
// request may name. Any other name may be an attacker's, resolved to this machine.
bool is_loopback_host_header(std::string_view host);
// "http://" and such a host; "null" and every other origin are foreign.
bool is_loopback_origin(std::string_view origin);
// The value of the named cookie in a Cookie header, or nothing.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);
// The Set-Cookie value that starts a session, and the one that ends it.
std::string session_cookie(const ViewerSession& session, std::int64_t now_ms);
std::string cleared_session_cookie();

// What a viewer path is.
enum class ViewerPath {
  None,    // not the viewer's: the API's rules apply
  Page,    // GET /
  Login,   // GET /login?token=...
  Logout,  // POST /logout
  Asset,   // GET /assets/...
  Api,     // /viewer/api/...
};
ViewerPath classify_viewer_path(std::string_view path);

// The parts of a request the rules look at.
struct ViewerRequestHead {
  std::string method;
  std::string path;
  std::string host;            // Host header
  std::string origin;          // Origin header, empty when absent
  std::string sec_fetch_site;  // Sec-Fetch-Site header, empty when absent
  std::string cookie;          // Cookie header
  std::string csrf;            // X-CSRF-Token header
};

struct AccessDecision {
  int status = 0;  // 0: allowed; otherwise the refusal's status
  std::string message;
  std::optional<ViewerSession> session;  // the request's session when allowed (not for Login)
};

// Decides a viewer request from its head alone, before any body is read: loopback Host and
// Origin, no cross-site fetch, GET for reading and POST for changes, a live session (all but
// Login), and for POST an Origin and the session's CSRF token.
AccessDecision check_viewer_request(ViewerAccess& access, ViewerPath kind, const ViewerRequestHead& head,
                                    std::int64_t now_ms);

}  // namespace tavrin::memory_server
