#include "bridge/device/gate.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "bridge/runtime.hpp"
#include "support/countdown.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using device::Gate;
using device::Refusal;
using device::Wait;
using ThreadResult = Result<std::thread::id, Refusal>;

// A device call that blocks until the test lets it go, and says when it has started.
class StuckCall {
 public:
  auto call() {
    return [state = state_] {
      state->started.count_down();
      state->released.wait();
      return std::this_thread::get_id();
    };
  }
  void await_start() const { state_->started.wait(); }
  bool started() const { return state_->started.try_wait(); }
  void release() const { state_->released.count_down(); }

 private:
  struct State {
    test_support::Countdown started{1};
    test_support::Countdown released{1};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A call that names the thread it ran on.
auto thread_id() {
  return [] { return std::this_thread::get_id(); };
}

template <class F>
std::future<Gate::CallResult<F>> start(runtime::Runtime& rt, const Gate& gate, F call, Wait wait = {}) {
  auto task = [](Gate gate, F call, Wait wait) -> asio::awaitable<Gate::CallResult<F>> {
    co_return co_await gate.run(std::move(call), wait);
  };
  return asio::co_spawn(rt.next_loop(), task(gate, std::move(call), wait), asio::use_future);
}

// The gate's bookkeeping runs on after the result has been handed over; tests that count
// abandoned calls wait for it, generously.
void await_abandoned(const Gate& gate, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (gate.abandoned() != count && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(gate.abandoned(), count);
}

TEST(DeviceGate, RunsCallsOneAtATimeInTheirOrderOffTheLoops) {
  // One loop: the calls reach the gate in the order they are started.
  runtime::Runtime rt(1);
  Gate gate;
  StuckCall first;
  auto held = start(rt, gate, first.call());
  first.await_start();
  std::vector<int> order;
  std::vector<std::future<Gate::CallResult<std::function<int()>>>> queued;
  std::mutex order_mutex;
  for (int i = 0; i < 5; ++i) {
    std::function<int()> call = [&, i] {
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      return i;
    };
    queued.push_back(start(rt, gate, call));
  }
  // Queued behind a call that has not returned, none has run.
  EXPECT_TRUE(order.empty());
  first.release();
  ASSERT_TRUE(held.get());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*queued[static_cast<std::size_t>(i)].get(), i);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A task's state is touched by one thread only: after device work it is back on the thread
// that started it, whichever loop that is, and the work ran elsewhere.
TEST(DeviceGate, ResumesOnTheLoopThreadThatAwaits) {
  runtime::Runtime rt(3);
  Gate gate;
  auto task = [](Gate gate) -> asio::awaitable<bool> {
    const auto before = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
      const auto worker = co_await gate.run(thread_id());
      if (!worker || *worker == before || std::this_thread::get_id() != before) co_return false;
    }
    co_return true;
  };
  for (std::size_t i = 0; i < rt.loop_count(); ++i)
    EXPECT_TRUE(asio::co_spawn(rt.next_loop(), task(gate), asio::use_future).get());
}

TEST(DeviceGate, ACallThatThrowsFailed) {
  runtime::Runtime rt(1);
  Gate gate;
  auto throws = []() -> int { throw std::runtime_error("device gone"); };
  const auto outcome = start(rt, gate, throws).get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), Refusal::failed);
  // The gate goes on serving.
  EXPECT_TRUE(start(rt, gate, thread_id()).get());
}

// One device that hangs holds its own worker and its own callers; another device's calls run.
TEST(DeviceGate, AStuckDeviceHoldsOnlyItself) {
  runtime::Runtime rt(2);
  Gate stuck_device, other_device;
  StuckCall stuck;
  auto held = start(rt, stuck_device, stuck.call());
  stuck.await_start();
  std::vector<std::future<ThreadResult>> waiting;
  for (int i = 0; i < 64; ++i) waiting.push_back(start(rt, stuck_device, thread_id()));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(start(rt, other_device, thread_id()).get());
  stuck.release();
  for (auto& call : waiting) EXPECT_TRUE(call.get());
  EXPECT_TRUE(held.get());
}

// A gate whose device is held by a stuck call, and calls queued behind it that must never run.
class DeviceGateHeld : public testing::Test {
 protected:
  DeviceGateHeld() { stuck.await_start(); }

  auto never() {
    return [this] {
      ran = true;
      return 0;
    };
  }

  // Lets the stuck call go: the device then serves its next call, and no `never` ran.
  void expect_the_device_free_and_nothing_withdrawn_run() {
    stuck.release();
    EXPECT_TRUE(held.get());
    EXPECT_TRUE(start(rt, gate, thread_id()).get());
    EXPECT_FALSE(ran);
  }

  runtime::Runtime rt{1};
  Gate gate;
  StuckCall stuck;
  std::future<ThreadResult> held = start(rt, gate, stuck.call());
  std::atomic<bool> ran = false;
};

TEST_F(DeviceGateHeld, AQueuedCallPastItsDeadlineIsWithdrawnUnrun) {
  const auto late = start(rt, gate, never(), {.deadline = device::Clock::now() + 20ms}).get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), Refusal::timed_out);
  expect_the_device_free_and_nothing_withdrawn_run();
  EXPECT_EQ(gate.abandoned(), 0u);
}

// A stuck call abandoned at its deadline while it runs. The deadline is short, and on a busy
// machine it may pass before the worker has started the call, which is then withdrawn unrun:
// the helper tries again with a longer one until a call was abandoned.
StuckCall abandoned_call(runtime::Runtime& rt, const Gate& gate) {
  for (auto wait = 20ms;; wait *= 2) {
    StuckCall stuck;
    const auto before = gate.abandoned();
    const auto outcome = start(rt, gate, stuck.call(), {.deadline = device::Clock::now() + wait}).get();
    EXPECT_EQ(outcome ? std::optional<Refusal>() : outcome.error(), Refusal::timed_out);
    if (gate.abandoned() == before + 1) return stuck;
  }
}

// A call still running at its deadline is left to finish on its own; the device's next call
// gets a fresh worker at once.
TEST(DeviceGate, ARunningCallPastItsDeadlineIsAbandonedToItsWorker) {
  runtime::Runtime rt(1);
  Gate gate;
  const StuckCall stuck = abandoned_call(rt, gate);
  // Abandoned while running: the worker had taken it, so it starts if it has not yet.
  stuck.await_start();
  const auto next = start(rt, gate, thread_id()).get();
  ASSERT_TRUE(next);
  stuck.release();
  await_abandoned(gate, 0);
}

TEST(DeviceGate, RefusesAtOnceWhileTooManyAbandonedCallsRun) {
  runtime::Runtime rt(1);
  Gate gate(2);
  const StuckCall first = abandoned_call(rt, gate);
  const StuckCall second = abandoned_call(rt, gate);
  const auto refused = start(rt, gate, thread_id()).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Refusal::overloaded);
  first.release();
  await_abandoned(gate, 1);
  EXPECT_TRUE(start(rt, gate, thread_id()).get());
  second.release();
  await_abandoned(gate, 0);
}

// Returns once a timer of the runtime's first loop that expires at `when` has fired.
void past_on_loop(runtime::Runtime& rt, device::Clock::time_point when) {
  auto task = [](device::Clock::time_point when) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
  };
  asio::co_spawn(rt.io(), task(when), asio::use_future).get();
}

// A caller that waits for a started call bounds only its wait for the turn: a call that was
// running when its deadline was seen is awaited to its end. (A call whose deadline comes
// before the worker took it is withdrawn; the test then tries a longer deadline.)
TEST(DeviceGate, AStartedCallIsWaitedForWhenTheCallerSaysSo) {
  runtime::Runtime rt(1);
  Gate gate;
  for (auto wait = 20ms;; wait *= 2) {
    StuckCall stuck;
    const auto deadline = device::Clock::now() + wait;
    auto call = start(rt, gate, stuck.call(), {.deadline = deadline, .abandon_started = false});
    // The loop's own timer past that deadline fires after the call's.
    past_on_loop(rt, deadline + 1ms);
    // Past the deadline the call is either withdrawn, and its outcome comes, or taken by the
    // worker, and it starts; which of the two shows first is up to the threads.
    while (!stuck.started() && call.wait_for(1ms) != std::future_status::ready) {
    }
    if (!stuck.started()) {
      EXPECT_EQ(call.get().error(), Refusal::timed_out);
      continue;
    }
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(gate.abandoned(), 0u);
    stuck.release();
    EXPECT_TRUE(call.get());
    return;
  }
}

// Starts a call whose awaiting task can be cancelled through `signal`.
template <class F>
std::future<Gate::CallResult<F>> start_cancellable(runtime::Runtime& rt, const Gate& gate, F call,
                                                   asio::cancellation_signal& signal, Wait wait = {}) {
  auto task = [](Gate gate, F call, Wait wait) -> asio::awaitable<Gate::CallResult<F>> {
    co_return co_await gate.run(std::move(call), wait);
  };
  return asio::co_spawn(rt.io(), task(gate, std::move(call), wait),
                        asio::bind_cancellation_slot(signal.slot(), asio::use_future));
}

void cancel_on(runtime::Runtime& rt, asio::cancellation_signal& signal) {
  asio::post(rt.io(), [&signal] { signal.emit(asio::cancellation_type::terminal); });
}

TEST_F(DeviceGateHeld, ACancelledCallerWithdrawsAQueuedCall) {
  asio::cancellation_signal signal;
  auto withdrawn = start_cancellable(rt, gate, never(), signal);
  cancel_on(rt, signal);
  EXPECT_THROW(withdrawn.get(), boost::system::system_error);
  expect_the_device_free_and_nothing_withdrawn_run();
}

// A call that has started runs to its end whoever waits: a fiscal receipt must never be cut
// off because its page went away.
TEST(DeviceGate, ACancelledCallerStillGetsACallThatStarted) {
  runtime::Runtime rt(1);
  Gate gate;
  StuckCall stuck;
  asio::cancellation_signal signal;
  auto running = start_cancellable(rt, gate, stuck.call(), signal);
  stuck.await_start();
  cancel_on(rt, signal);
  stuck.release();
  EXPECT_TRUE(running.get());
}

// Tests end runtimes while device work still runs or waits: the waiting tasks end with their
// loops, and a call that returns afterwards touches nothing of them.
TEST(DeviceGate, ARuntimeMayEndWhileItsCallsRunAndWait) {
  Gate gate;
  StuckCall stuck;
  std::atomic<int> later_calls = 0;
  {
    runtime::Runtime rt(2);
    auto running = start(rt, gate, stuck.call());
    stuck.await_start();
    for (int i = 0; i < 3; ++i) {
      auto later = [&later_calls] { return ++later_calls; };
      start(rt, gate, later);
    }
  }
  stuck.release();
  // The queued calls went with their runtime; the gate serves the next one.
  runtime::Runtime rt(1);
  EXPECT_TRUE(start(rt, gate, thread_id()).get());
  EXPECT_EQ(later_calls, 0);
}

}  // namespace
