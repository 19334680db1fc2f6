// The count of large messages in flight and what it asks of the heap once none has been for a
// pause. The cases end each pause by hand, so that nothing here waits on the clock but the
// last case, which runs a real pause on the trims' own thread.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/server/idle_trim.hpp"

namespace {

using namespace std::chrono_literals;
using server::IdleTrim;
using Calls = std::vector<std::string>;

class IdleTrimTest : public ::testing::Test {
 protected:
  // Ends the pause begun `index`-th, as the timer would.
  void end_pause(std::size_t index) { pauses.at(index)(); }

  std::vector<std::function<void()>> pauses;
  Calls heap;  // what the heap was asked to do, in order
  IdleTrim idle{[this](std::function<void()> end) { pauses.push_back(std::move(end)); },
                {[this] { heap.push_back("keep"); }, [this] { heap.push_back("release"); },
                 [this] { heap.push_back("trim"); }}};
};

TEST_F(IdleTrimTest, TrimsOnceThePauseAfterTheLastMessageHasPassed) {
  std::optional<IdleTrim::InFlight> message = idle.hold();
  EXPECT_EQ(idle.in_flight(), 1u);
  message.reset();
  EXPECT_EQ(idle.in_flight(), 0u);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(heap, Calls{});
  end_pause(0);
  EXPECT_EQ(heap, (Calls{"release", "trim"}));
}

TEST_F(IdleTrimTest, NoPauseBeginsWhileAMessageIsStillInFlight) {
  std::optional<IdleTrim::InFlight> first = idle.hold();
  std::optional<IdleTrim::InFlight> second = idle.hold();
  first.reset();
  EXPECT_EQ(idle.in_flight(), 1u);
  EXPECT_TRUE(pauses.empty());
  second.reset();
  ASSERT_EQ(pauses.size(), 1u);
  end_pause(0);
  EXPECT_EQ(heap, (Calls{"release", "trim"}));
}

// A connection's end frees memory as a message's does: a burst of connections that end is
// trimmed after the last, but not while a large message is in flight.
TEST_F(IdleTrimTest, EndedConnectionsAreTrimmedAfterTheLast) {
  idle.freed();
  idle.freed();
  ASSERT_EQ(pauses.size(), 2u);
  end_pause(0);
  EXPECT_EQ(heap, Calls{});
  end_pause(1);
  EXPECT_EQ(heap, (Calls{"release", "trim"}));

  std::optional<IdleTrim::InFlight> message = idle.hold();
  idle.freed();
  EXPECT_EQ(pauses.size(), 2u);
  message.reset();
  ASSERT_EQ(pauses.size(), 3u);
  end_pause(2);
  EXPECT_EQ(heap, (Calls{"release", "trim", "keep", "release", "trim"}));
}

TEST_F(IdleTrimTest, AMessageThatArrivesInThePauseKeepsTheMemory) {
  { const IdleTrim::InFlight first = idle.hold(); }
  const IdleTrim::InFlight next = idle.hold();
  end_pause(0);
  EXPECT_EQ(heap, Calls{});
  EXPECT_EQ(idle.in_flight(), 1u);
}

// A page sending print after print: each job begins a pause, and only the last pause trims.
TEST_F(IdleTrimTest, BackToBackMessagesTrimOnlyAfterTheLast) {
  for (int i = 0; i < 3; ++i) {
    const IdleTrim::InFlight message = idle.hold();
  }
  ASSERT_EQ(pauses.size(), 3u);
  end_pause(0);
  end_pause(1);
  EXPECT_EQ(heap, Calls{});
  end_pause(2);
  EXPECT_EQ(heap, (Calls{"release", "trim"}));
}

TEST_F(IdleTrimTest, TheFirstMessageAfterATrimHasTheHeapKeepBlocksAgain) {
  { const IdleTrim::InFlight message = idle.hold(); }
  end_pause(0);
  {
    const IdleTrim::InFlight first = idle.hold();
    const IdleTrim::InFlight second = idle.hold();
  }
  { const IdleTrim::InFlight third = idle.hold(); }
  EXPECT_EQ(heap, (Calls{"release", "trim", "keep"}));
  end_pause(2);
  EXPECT_EQ(heap, (Calls{"release", "trim", "keep", "release", "trim"}));
}

TEST_F(IdleTrimTest, AMovedMessageIsCountedOnce) {
  std::optional<IdleTrim::InFlight> moved;
  {
    IdleTrim::InFlight message = idle.hold();
    moved.emplace(std::move(message));
  }
  EXPECT_EQ(idle.in_flight(), 1u);
  moved.reset();
  EXPECT_EQ(idle.in_flight(), 0u);
  EXPECT_EQ(pauses.size(), 1u);
}

TEST(HoldIfLarge, CountsOnlyLargeMessages) {
  EXPECT_FALSE(server::hold_if_large(server::kLargeMessageBytes - 1));
  EXPECT_TRUE(server::hold_if_large(server::kLargeMessageBytes));
}

TEST(AfterPause, RunsOffTheCallersThreadOnceThePauseHasPassed) {
  constexpr auto kPause = 20ms;
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  auto on = ran->get_future();
  const auto started = std::chrono::steady_clock::now();
  server::after_pause(kPause)([ran] { ran->set_value(std::this_thread::get_id()); });
  ASSERT_EQ(on.wait_for(60s), std::future_status::ready);
  // A timer never ends early, however busy the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kPause);
  EXPECT_NE(on.get(), std::this_thread::get_id());
}

}  // namespace
