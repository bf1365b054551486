#include "runtime/request_scope.h"

namespace tavrin {

namespace {
thread_local std::shared_ptr<RequestScope> current;
}  // namespace

const std::shared_ptr<RequestScope>& current_request_scope() { return current; }

RequestScopeGuard::RequestScopeGuard(std::shared_ptr<RequestScope> scope) : previous_(std::move(current)) {
  current = std::move(scope);
}

RequestScopeGuard::~RequestScopeGuard() { current = std::move(previous_); }

}  // namespace tavrin
