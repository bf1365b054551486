#pragma once
// `tavrin memory open`: the memory service's viewer in a browser, through a one-time login link.
#include <optional>
#include <string>

namespace tavrin {

// A page that sends the browser on to `url` at once (a meta refresh, no script), with the link
// shown in case it does not; the URL is escaped for HTML.
std::string viewer_redirect_page(const std::string& url);

// Whether a browser can be started here: a graphical session (DISPLAY or WAYLAND_DISPLAY) and
// xdg-open (`open` on macOS). Nothing, or why not.
std::optional<std::string> browser_unavailable();

// Opens the login link in the user's browser without putting it on a command line, where every
// local user could read it (/proc/PID/cmdline) within its minute: the link goes into a redirect
// page (mode 0600) in the private state directory, and the browser is given that file's path.
// Pages older than five minutes are removed first. Nothing on success, else why it failed.
std::optional<std::string> open_in_browser(const std::string& url);

}  // namespace tavrin
