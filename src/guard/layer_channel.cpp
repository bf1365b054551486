#include "guard/layer_channel.h"

namespace tavrin {

namespace {

void store(LayerSlots& slots, LayerResult&& result) {
  std::visit(
      [&](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, MistakesResult>) slots.mistakes = std::move(r.hits);
        else if constexpr (std::is_same_v<T, FailureSummary>) slots.summary = r;
        else if constexpr (std::is_same_v<T, SolutionsResult>) slots.solutions = std::move(r.entries);
        else slots.resource_claim = std::move(r.block);
      },
      std::move(result));
}

}  // namespace

Collection collect_layers(ChannelState& channel, int started, std::chrono::steady_clock::time_point deadline) {
  Collection collection;
  while (collection.received < started) {
    LayerResult result;
    Received outcome = std::chrono::steady_clock::now() >= deadline ? Received::Timeout
                                                                     : receive_until(channel, deadline, result);
    if (outcome != Received::Message) return collection;
    ++collection.received;
    store(collection.slots, std::move(result));
  }
  collection.complete = true;
  return collection;
}

}  // namespace tavrin
