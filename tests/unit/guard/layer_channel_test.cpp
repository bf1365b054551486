#include "guard/layer_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(LayerChannel, EveryLayerReportsBeforeTheDeadline) {
  auto channel = std::make_shared<ChannelState>();
  int started = 0;
  started += start_layer<MistakesResult>(channel, [] { return MistakesResult{{{0.7, "m"}}}; });
  started += start_layer<FailureSummary>(channel, [] { return FailureSummary{6, true, 0.5, 1, 2}; });
  Collection c = collect_layers(*channel, started, Clock::now() + 5s);
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(c.received, 2);
  ASSERT_TRUE(c.slots.mistakes);
  EXPECT_EQ((*c.slots.mistakes)[0].text, "m");
  ASSERT_TRUE(c.slots.summary);
  EXPECT_EQ(c.slots.summary->streak, 6u);
  EXPECT_FALSE(c.slots.solutions);
}

TEST(LayerChannel, ALayerThatThrowsStillSendsItsEmptyResult) {
  auto channel = std::make_shared<ChannelState>();
  int started = start_layer<MistakesResult>(channel, []() -> MistakesResult { throw std::runtime_error("boom"); });
  Collection c = collect_layers(*channel, started, Clock::now() + 5s);
  EXPECT_TRUE(c.complete);
  ASSERT_TRUE(c.slots.mistakes);
  EXPECT_TRUE(c.slots.mistakes->empty());
}

TEST(LayerChannel, ALayerThatEndsWithoutSendingEndsCollection) {
  auto channel = std::make_shared<ChannelState>();
  start_layer<FailureSummary>(channel, [] { return FailureSummary{}; });
  // A sender dropped without a message, as by a layer that ended early.
  std::thread([sender = LayerSender(channel)] {}).join();
  auto begin = Clock::now();
  Collection c = collect_layers(*channel, 2, Clock::now() + 10s);
  EXPECT_FALSE(c.complete);
  EXPECT_EQ(c.received, 1);
  EXPECT_LT(Clock::now() - begin, 5s);  // not held until the deadline
}

TEST(LayerChannel, SlowLayersAreCutAtTheDeadlineAndTheirLateResultsDropped) {
  auto channel = std::make_shared<ChannelState>();
  std::atomic<bool> finished{false};
  int started = 0;
  started += start_layer<FailureSummary>(channel, [] { return FailureSummary{1, true, 0, 0, 0}; });
  started += start_layer<MistakesResult>(channel, [&finished] {
    std::this_thread::sleep_for(600ms);
    finished = true;
    return MistakesResult{{{1.0, "late"}}};
  });
  auto begin = Clock::now();
  Collection c = collect_layers(*channel, started, begin + 200ms);
  auto waited = Clock::now() - begin;
  EXPECT_FALSE(c.complete);
  EXPECT_EQ(c.received, 1);
  EXPECT_FALSE(c.slots.mistakes);
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 3s);
  while (!finished) std::this_thread::sleep_for(10ms);  // let the late layer end inside the test
  std::this_thread::sleep_for(20ms);
}

TEST(LayerChannel, DeadlineAlreadyPassedCollectsNothing) {
  auto channel = std::make_shared<ChannelState>();
  int started = start_layer<FailureSummary>(channel, [] { return FailureSummary{}; });
  Collection c = collect_layers(*channel, started, Clock::now() - 1ms);
  EXPECT_FALSE(c.complete);
  EXPECT_EQ(c.received, 0);
}

}  // namespace
}  // namespace tavrin
