// A daemon request's settings, network-error flag and deny reason stay its own, on its thread and
// on the layer threads it starts; a thread with no request sees the process values.
#include "runtime/request_scope.h"

#include <gtest/gtest.h>

#include <future>

#include "runtime/guarded.h"
#include "runtime/process_state.h"
#include "runtime/switches.h"
#include "test_env.h"

namespace tavrin {
namespace {

std::shared_ptr<RequestScope> scope_with(std::string key) {
  auto scope = std::make_shared<RequestScope>();
  scope->settings["TAVRIN_API_KEY"] = std::move(key);
  return scope;
}

TEST(RequestScope, EachRequestReadsItsOwnValues) {
  test::ScopedEnv env;
  env.set("TAVRIN_API_KEY", "tv_process");
  env.set("TAVRIN_AUTO_RECORD", "daemon-ns");
  clear_network_error();
  clear_pending_deny();
  auto a = scope_with("tv_a"), b = scope_with("tv_b");
  {
    RequestScopeGuard in_a(a);
    EXPECT_EQ(env_text("TAVRIN_API_KEY"), "tv_a");
    EXPECT_EQ(env_text("TAVRIN_AUTO_RECORD"), "daemon-ns");  // not in the request: the process's
    set_network_error();
    set_pending_deny("denied for a");
    // A layer thread started for the request works for it.
    std::promise<std::optional<std::string>> seen;
    ASSERT_TRUE(start_detached([&seen] { seen.set_value(env_text("TAVRIN_API_KEY")); }));
    EXPECT_EQ(seen.get_future().get(), "tv_a");
    {
      RequestScopeGuard in_b(b);
      EXPECT_EQ(env_text("TAVRIN_API_KEY"), "tv_b");
      EXPECT_FALSE(network_error());
      EXPECT_FALSE(pending_deny());
    }
    EXPECT_TRUE(network_error());
    EXPECT_EQ(pending_deny(), "denied for a");
  }
  // Without a request: the process environment and the process-wide values, untouched.
  EXPECT_EQ(env_text("TAVRIN_API_KEY"), "tv_process");
  EXPECT_FALSE(network_error());
  EXPECT_FALSE(pending_deny());
}

}  // namespace
}  // namespace tavrin
