/*
 * Serves the viewer through cpp-httplib in two phases around the request body. viewer_before_body
 * classifies the path, adds the security headers and decides access from the head alone. A refused
 * request, or one without a body, is answered there; a POST within the size limit goes on to have
 * its body read. viewer_after_body then decides again and answers through the shared answer
 * function, which redeems login links, ends sessions, serves built-in assets or hands API calls to
 * handle_viewer_api. issue_viewer_login makes the login token that a key holder asks for.
 */
#include "viewer_http.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "service.h"
#include "viewer_assets.h"
#include "viewer_routes.h"
#include "runtime/clock.h"
#include "runtime/text.h"

namespace tavrin::memory_server {

// Scripts, styles, fonts and fetches may come only from the page's own origin, and images also
// from data: URLs. Pages may not be framed. Requiring Trusted Types while allowing no policy makes
// the DOM's script-bearing sinks refuse plain strings.
const char* const viewer_content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; "
    "require-trusted-types-for 'script'; trusted-types 'none'";

namespace {

// The largest body of a viewer change: a namespace and an id, or a confirmation.
constexpr std::size_t max_change_bytes = 64 * 1024;

// Set on every viewer answer, refusals included.
void secure_headers(httplib::Response& res) {
  res.set_header("Content-Security-Policy", viewer_content_security_policy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cross-Origin-Opener-Policy", "same-origin");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  res.set_header("Cache-Control", "no-store");
}

// A short page for a person: no script, no data, nothing from the request.
// `go_to` is a path of the viewer's own, already encoded; the page moves there at once.
void page(httplib::Response& res, int status, const std::string& title, const std::string& text,
          const std::string& go_to = {}) {
  res.status = status;
  std::string html =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<link rel=\"icon\" href=\"data:,\">";  // no request for /favicon.ico, which takes the key
  if (!go_to.empty()) html += "<meta http-equiv=\"refresh\" content=\"0;url=" + go_to + "\">";
  // Title and text go in as HTML, unescaped, so callers pass fixed text or text already stripped
  // of markup, as refuse does.
  html += "<title>" + title + "</title></head><body><main><h1>" + title + "</h1><p>" + text + "</p></main></body></html>\n";
  res.set_content(html, "text/html; charset=utf-8");
}

void json_error(httplib::Response& res, int status, const std::string& message) {
  ServiceResponse e = error_response(status, message);
  res.status = e.status;
  res.set_content(e.body, "application/json");
}

void refuse(ViewerPath kind, httplib::Response& res, const AccessDecision& d) {
  // API and logout callers are scripts and get JSON. A person at a page gets HTML, and a missing
  // session gets the steps for a new login link instead of the message.
  if (kind == ViewerPath::Api || kind == ViewerPath::Logout) return json_error(res, d.status, d.message);
  if (d.status == 401)
    return page(res, 401, "Tavrin memory viewer",
                "Open the viewer with a login link: run <code>tavrin memory open</code> on this machine.");
  std::string safe;  // the messages are ours, but a page takes only plain characters
  for (char c : d.message) safe += (c == '<' || c == '>' || c == '&') ? ' ' : c;
  page(res, d.status, "Refused", safe + ".");
}

AccessDecision decide(ViewerAccess& access, ViewerPath kind, const httplib::Request& req) {
  // get_header_value yields a single value even when a header repeats, which is why the loop below
  // refuses repeats.
  ViewerRequestHead head{req.method,
                         req.path,
                         req.get_header_value("Host"),
                         req.get_header_value("Origin"),
                         req.get_header_value("Sec-Fetch-Site"),
                         req.get_header_value("Cookie"),
                         req.get_header_value(std::string(csrf_header_name))};
  // A header given twice is refused: which of the two the rules saw would be a guess.
  for (const char* name : {"Host", "Origin", "Cookie", "X-CSRF-Token", "Sec-Fetch-Site"})
    if (req.get_header_value_count(name) > 1) return {400, std::string("the header ") + name + " is given twice", {}};
  return check_viewer_request(access, kind, head, now_ms());
}

void answer(ViewerAccess& access, Store& store, ViewerPath kind, const httplib::Request& req, httplib::Response& res,
            const ViewerSession& session);

}  // namespace

ViewerStep viewer_before_body(ViewerAccess& access, Store& store, const httplib::Request& req, httplib::Response& res) {
  ViewerPath kind = classify_viewer_path(req.path);
  // NotViewer hands the request back, so the API's own rules apply.
  if (kind == ViewerPath::None) return ViewerStep::NotViewer;
  secure_headers(res);
  AccessDecision d = decide(access, kind, req);
  if (d.status != 0) {
    refuse(kind, res, d);
    // Closing the connection keeps an unread body from being parsed as the next request on it.
    if (req.method != "GET" && req.method != "HEAD") res.set_header("Connection", "close");  // any body stays unread
    return ViewerStep::Answered;
  }
  if (req.method == "POST") {
    // A request without Content-Length, or with one up to the limit, goes on to be read: 65536
    // passes, and 65537 gets 413.
    if (!req.has_header("Content-Length") ||
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) <= max_change_bytes)
      return ViewerStep::ReadBody;
    json_error(res, 413, "body is larger than 64 KiB");
    res.set_header("Connection", "close");
    return ViewerStep::Answered;
  }
  // GET and HEAD carry no body, so they are answered now. Login's decision has no session, so an
  // empty ViewerSession is passed; the Login case does not read it.
  answer(access, store, kind, req, res, d.session ? *d.session : ViewerSession{});
  return ViewerStep::Answered;
}

bool viewer_after_body(ViewerAccess& access, Store& store, const httplib::Request& req, httplib::Response& res) {
  ViewerPath kind = classify_viewer_path(req.path);
  if (kind == ViewerPath::None) return false;
  secure_headers(res);
  // Decided again with the same head: nothing can have changed but the session's time.
  AccessDecision d = decide(access, kind, req);
  if (d.status != 0) {
    refuse(kind, res, d);
    return true;
  }
  // Only a POST reaches here, and a POST that passes is a Logout or an Api call. Both need a
  // session, so d.session is set.
  answer(access, store, kind, req, res, *d.session);
  return true;
}

namespace {

void answer(ViewerAccess& access, Store& store, ViewerPath kind, const httplib::Request& req, httplib::Response& res,
            const ViewerSession& session) {
  std::int64_t now = now_ms();
  switch (kind) {
    case ViewerPath::None: return;
    case ViewerPath::Login: {
      // An absent token parameter reads as empty, which redeem_login_token never matches.
      std::string token = req.get_param_value("token");
      std::optional<ViewerSession> started = redeem_login_token(access, token, now);
      if (!started)
        return page(res, 401, "This login link no longer works",
                    "A login link works once, within a minute. Run <code>tavrin memory open</code> for a new one.");
      res.set_header("Set-Cookie", session_cookie(*started, now));
      // The page then loads from the viewer's own origin, which a SameSite=Strict cookie goes to
      // even when the link was opened from another program.
      // A link made for one namespace opens on it, so that the page asks for its pictures at once.
      std::string go_to = "/";
      // The namespace is capped at 1024 bytes and percent-encoded before it goes into the refresh
      // URL and the link.
      if (std::string ns = req.get_param_value("ns"); !ns.empty() && ns.size() <= 1024)
        go_to += "#/overview?ns=" + percent_encode(ns);
      return page(res, 200, "Signed in", "Opening the viewer&hellip; <a href=\"" + go_to + "\">Open it</a>.", go_to);
    }
    case ViewerPath::Logout:
      // The decision has already found this cookie's session live. Ending it here and sending a
      // Max-Age=0 cookie removes it on both sides.
      end_session(access, session.cookie);
      res.set_header("Set-Cookie", cleared_session_cookie());
      res.set_content("{\"ok\":true}", "application/json");
      return;
    case ViewerPath::Page:
    case ViewerPath::Asset: {
      // Both come from the assets built into the program; "/" serves index.html.
      const ViewerAsset* asset = find_viewer_asset(kind == ViewerPath::Page ? "/assets/index.html" : req.path);
      if (!asset) return page(res, 404, "Not found", "There is no such file.");
      res.set_content(std::string(asset->bytes), std::string(asset->content_type));
      return;
    }
    case ViewerPath::Api: {
      std::string query;
      // The query is passed on as it stands in the target, undecoded.
      if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
      ViewerAnswer a = handle_viewer_api(store, req.method, req.path, query, req.body, session, now);
      res.status = a.status;
      if (!a.attachment_name.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + a.attachment_name + "\"");
      if (a.stream) {
        // Moved into a shared_ptr, so every copy of the provider lambda shares one producer and
        // its state.
        auto produce = std::make_shared<std::function<bool(std::string&)>>(std::move(a.stream));
        res.set_chunked_content_provider(a.content_type, [produce](size_t, httplib::DataSink& sink) {
          std::string piece;
          // Each call pulls one piece. An empty piece writes nothing and the provider is called
          // again, a false return from the producer ends the body, and a failed write returns
          // false, which stops the response.
          if ((*produce)(piece)) {
            if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
          } else {
            sink.done();
          }
          return true;
        });
        return;
      }
      res.set_content(a.body, a.content_type);
      return;
    }
  }
}

}  // namespace

void issue_viewer_login(ViewerAccess& access, httplib::Response& res) {
  std::optional<std::string> token = issue_login_token(access, now_ms());
  if (!token) return json_error(res, 503, "no random token could be made");
  nlohmann::ordered_json out;
  out["token"] = *token;
  // The path is what the browser opens on this service. The token lives login_token_lifetime_ms,
  // 60000 ms, and works once.
  out["path"] = "/login?token=" + *token;
  out["expiresInMs"] = login_token_lifetime_ms;
  res.status = 200;
  // no-store keeps the single-use token out of caches; this answer does not pass through
  // secure_headers.
  res.set_header("Cache-Control", "no-store");
  res.set_content(out.dump(), "application/json");
}

}  // namespace tavrin::memory_server
