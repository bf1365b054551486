#pragma once
// The host's HTTP hooks: the event JSON arrives as the POST body of /hook, the answer JSON is the
// response body. The caller proves it is this user with the header "Authorization: Bearer
// <token>", the content of daemon.token, which the host fills in from an environment variable.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/thread_starter.h"

namespace tavrin {

struct HttpHookListener;  // the server and its thread

// Runs `work` after the answer has been sent (the recording of an event).
using LaterRunner = std::function<void(std::function<void()> work)>;

// Listens on 127.0.0.1 at the earlier port when it is free, else at a port the system picks, and
// serves on threads of its own, which start their detached work with `starter`; nothing when no
// port can be bound.
std::shared_ptr<HttpHookListener> start_http_hooks(std::string token, LaterRunner later,
                                                   std::optional<std::uint16_t> earlier_port,
                                                   const ThreadStarter* starter);
std::uint16_t http_hooks_port(const HttpHookListener& listener);
// Stops accepting, lets the requests being served finish, and joins the server's threads.
void stop_http_hooks(HttpHookListener& listener);

}  // namespace tavrin
