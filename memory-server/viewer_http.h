#pragma once
// The viewer over HTTP: its pages, assets and JSON under the access rules of viewer_access.h, with
// the headers every viewer answer carries (a strict Content-Security-Policy among them).

#include "store.h"
#include "viewer_access.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tavrin::memory_server {

// The Content-Security-Policy of every viewer answer: nothing but the service's own scripts,
// styles and requests; no inline script; no HTML from strings (Trusted Types with no policy makes
// an assignment to innerHTML throw); no framing.
extern const char* const viewer_content_security_policy;

enum class ViewerStep {
  NotViewer,  // not a viewer path: the API's rules apply
  Answered,   // answered in full
  ReadBody,   // an allowed change: read its body, then call viewer_after_body
};

// Runs before any body is read.
ViewerStep viewer_before_body(ViewerAccess& access, Store& store, const httplib::Request& req, httplib::Response& res);
// An allowed change with its body. False when the path is not the viewer's.
bool viewer_after_body(ViewerAccess& access, Store& store, const httplib::Request& req, httplib::Response& res);
// POST /v1/viewer/login, its key already checked: a login token and the path that redeems it.
void issue_viewer_login(ViewerAccess& access, httplib::Response& res);

}  // namespace tavrin::memory_server
