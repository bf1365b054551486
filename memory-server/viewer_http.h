#pragma once
// The viewer over HTTP: its pages, assets and JSON under the access rules of viewer_access.h, with
// the headers every viewer answer carries (a strict Content-Security-Policy among them).

#include <httplib.h>

#include "store.h"
#include "viewer_access.h"

namespace tavrin::memory_server {

// The Content-Security-Policy of every viewer answer: nothing but the service's own scripts,
// styles and requests; no inline script; no HTML from strings (Trusted Types with no policy makes
// an assignment to innerHTML throw); no framing.
extern const char* const viewer_content_security_policy;

class ViewerHttp {
 public:
  explicit ViewerHttp(Store& store) : store_(store) {}

  enum class Step {
    NotViewer,  // not a viewer path: the API's rules apply
    Answered,   // answered in full
    ReadBody,   // an allowed change: read its body, then call after_body
  };
  // Runs before any body is read.
  Step before_body(const httplib::Request& req, httplib::Response& res);
  // An allowed change with its body. False when the path is not the viewer's.
  bool after_body(const httplib::Request& req, httplib::Response& res);
  // POST /v1/viewer/login, its key already checked: a login token and the path that redeems it.
  void issue_login(httplib::Response& res);

  ViewerAccess& access() { return access_; }

 private:
  AccessDecision decide(ViewerPath kind, const httplib::Request& req);
  void answer(ViewerPath kind, const httplib::Request& req, httplib::Response& res, const ViewerSession& session);
  Store& store_;
  ViewerAccess access_;
};

}  // namespace tavrin::memory_server
