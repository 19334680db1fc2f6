#include "bridge/device/gate.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
#include "support/eventually.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using device::Gate;
using device::Refusal;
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
std::future<Gate::CallResult<F>> start(runtime::Runtime& rt, const Gate& gate, F call,
                                       device::Limit limit = {}) {
  auto task = [](Gate gate, F call, device::Limit limit) -> asio::awaitable<Gate::CallResult<F>> {
    co_return co_await gate.run(std::move(call), limit);
  };
  return asio::co_spawn(rt.next_loop(), task(gate, std::move(call), limit), asio::use_future);
}

// Waits, generously, until `done` holds; fails the test if it never does.
template <class Check>
void await(const Check& done, const char* what) {
  if (!test_support::eventually(done, 60s)) FAIL() << "gave up waiting until " << what;
}

// The gate's bookkeeping runs on after the result has been handed over.
void await_abandoned(const Gate& gate, std::size_t count) {
  await([&] { return gate.abandoned() == count; }, "the abandoned calls are counted");
  EXPECT_EQ(gate.abandoned(), count);
}

void await_queued(const Gate& gate, std::size_t count) {
  await([&] { return gate.queued() == count; }, "the calls are queued");
  EXPECT_EQ(gate.queued(), count);
}

// Calls that count how many of them run at once, and note the order in which they start.
class Overlap {
 public:
  auto call(int i) {
    return [this, i] {
      {
        const std::lock_guard lock(mutex_);
        order_.push_back(i);
      }
      const int now = ++running_;
      int seen = most_;
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
      // Long enough for a second call to start meanwhile if the gate let it.
      std::this_thread::sleep_for(2ms);
      --running_;
      return i;
    };
  }
  int most_at_once() const { return most_; }
  std::vector<int> order() const {
    const std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> order_;
  std::atomic<int> running_ = 0;
  std::atomic<int> most_ = 0;
};

TEST(DeviceGate, RunsCallsOneAtATimeInTheirOrderOffTheLoops) {
  // One loop: the calls reach the gate in the order they are started.
  runtime::Runtime rt(1);
  Gate gate;
  StuckCall first;
  auto held = start(rt, gate, first.call());
  first.await_start();
  Overlap overlap;
  std::vector<std::future<Gate::CallResult<std::function<int()>>>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(start(rt, gate, std::function<int()>(overlap.call(i))));
  await_queued(gate, 5);
  first.release();
  ASSERT_TRUE(held.get());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*queued[static_cast<std::size_t>(i)].get(), i);
  EXPECT_EQ(overlap.order(), (std::vector<int>{0, 1, 2, 3, 4})) << "the calls did not run in their order";
  EXPECT_EQ(overlap.most_at_once(), 1);
}

// A gate of several workers runs that many calls at once; the rest wait for a free worker.
TEST(DeviceGate, RunsAsManyCallsAtOnceAsItHasWorkers) {
  runtime::Runtime rt(2);
  Gate gate({.workers = 3});
  std::vector<StuckCall> calls(7);
  std::vector<std::future<ThreadResult>> results;
  for (auto& call : calls) results.push_back(start(rt, gate, call.call()));
  await([&] { return std::ranges::count_if(calls, &StuckCall::started) == 3; }, "three calls have started");
  await_queued(gate, 4);
  for (auto& call : calls) call.release();
  for (auto& result : results) EXPECT_TRUE(result.get());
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
  EXPECT_EQ(outcome.error(), Refusal::Failed);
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

// Returns once a timer of the runtime's first loop that expires at `when` has fired.
void past_on_loop(runtime::Runtime& rt, device::Clock::time_point when) {
  auto task = [](device::Clock::time_point when) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
  };
  asio::co_spawn(rt.io(), task(when), asio::use_future).get();
}

// A gate whose device is held by a stuck call, and calls queued behind it.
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

// A call's limit counts from when its worker starts it: however long it waits for its turn, it
// then has the whole of its time.
TEST_F(DeviceGateHeld, AQueuedCallsLimitCountsFromItsStart) {
  constexpr auto kLimit = 5s;
  // A real share of the limit, but for which a limit already past at the start would show.
  constexpr auto kRuns = 1s;
  const auto queued_at = device::Clock::now();
  auto waiting = start(
      rt, gate,
      [kRuns] {
        std::this_thread::sleep_for(kRuns);
        return std::this_thread::get_id();
      },
      kLimit);
  await_queued(gate, 1);
  // The loop's own timer past a limit counted from the queueing fires after the call's would.
  past_on_loop(rt, queued_at + kLimit + 100ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the wait for the turn was limited";
  stuck.release();
  EXPECT_TRUE(held.get());
  const auto ran = waiting.get();
  EXPECT_TRUE(ran) << "the call's limit had passed when it started";
  EXPECT_EQ(gate.abandoned(), 0u);
}

// A stuck call abandoned at its limit while it runs. Its limit counts from its start, so it is
// always abandoned running, never withdrawn.
StuckCall abandoned_call(runtime::Runtime& rt, const Gate& gate) {
  StuckCall stuck;
  const auto outcome = start(rt, gate, stuck.call(), 20ms).get();
  EXPECT_EQ(outcome ? std::optional<Refusal>() : outcome.error(), Refusal::TimedOut);
  return stuck;
}

// A call still running at its limit is left to finish on its own; the device's next call gets
// a fresh worker at once.
TEST(DeviceGate, ARunningCallPastItsLimitIsAbandonedToItsWorker) {
  runtime::Runtime rt(1);
  Gate gate;
  const StuckCall stuck = abandoned_call(rt, gate);
  EXPECT_TRUE(stuck.started());
  EXPECT_EQ(gate.abandoned(), 1u);
  const auto next = start(rt, gate, thread_id()).get();
  ASSERT_TRUE(next);
  stuck.release();
  await_abandoned(gate, 0);
}

TEST(DeviceGate, RefusesAtOnceWhileTooManyAbandonedCallsRun) {
  runtime::Runtime rt(1);
  Gate gate({.max_abandoned = 2});
  const StuckCall first = abandoned_call(rt, gate);
  const StuckCall second = abandoned_call(rt, gate);
  const auto refused = start(rt, gate, thread_id()).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Refusal::Overloaded);
  first.release();
  await_abandoned(gate, 1);
  EXPECT_TRUE(start(rt, gate, thread_id()).get());
  second.release();
  await_abandoned(gate, 0);
}

// The bound holds for the calls queued behind those that become abandoned too: once it is
// reached they fail at once, and no fresh worker starts for them.
TEST(DeviceGate, CallsQueuedBehindAbandonedOnesFailAtTheBound) {
  runtime::Runtime rt(1);
  Gate gate({.max_abandoned = 2});
  std::vector<StuckCall> calls(20);
  std::vector<std::future<ThreadResult>> results;
  for (auto& call : calls) results.push_back(start(rt, gate, call.call(), 20ms));
  std::map<Refusal, int> refusals;
  for (auto& result : results) {
    const auto outcome = result.get();
    ASSERT_FALSE(outcome);
    ++refusals[outcome.error()];
  }
  EXPECT_EQ(refusals, (std::map<Refusal, int>{{Refusal::TimedOut, 2}, {Refusal::Overloaded, 18}}));
  EXPECT_EQ(gate.abandoned(), 2u);
  EXPECT_EQ(std::ranges::count_if(calls, &StuckCall::started), 2);
  for (auto& call : calls) call.release();
  await_abandoned(gate, 0);
}

// A later caller may await the end of an abandoned call: what it brings once it returns, and
// nothing while it still runs.
TEST(DeviceGate, AnAbandonedCallsEndCanBeAwaited) {
  runtime::Runtime rt(1);
  Gate gate;
  StuckCall stuck;
  auto task = [](Gate gate, StuckCall stuck) -> asio::awaitable<std::pair<ThreadResult, ThreadResult>> {
    std::optional<device::Unfinished<std::thread::id>> abandoned;
    const auto first = co_await gate.run(stuck.call(), 20ms, abandoned);
    if (first || !abandoned) throw std::logic_error("the call was not abandoned");
    const auto still_running = co_await abandoned->within(20ms);
    stuck.release();
    co_return std::pair(still_running, co_await abandoned->within(60s));
  };
  const auto [still_running, ended] = asio::co_spawn(rt.io(), task(gate, stuck), asio::use_future).get();
  ASSERT_FALSE(still_running);
  EXPECT_EQ(still_running.error(), Refusal::TimedOut);
  ASSERT_TRUE(ended);
  EXPECT_NE(*ended, std::thread::id());
  await_abandoned(gate, 0);
}

TEST(DeviceGate, AnAbandonedCallThatHasEndedGivesItsResultAtOnce) {
  runtime::Runtime rt(1);
  Gate gate;
  StuckCall stuck;
  std::optional<device::Unfinished<std::thread::id>> abandoned;
  auto abandon = [](Gate gate, StuckCall stuck, std::optional<device::Unfinished<std::thread::id>>& abandoned)
      -> asio::awaitable<ThreadResult> { co_return co_await gate.run(stuck.call(), 20ms, abandoned); };
  ASSERT_FALSE(asio::co_spawn(rt.io(), abandon(gate, stuck, abandoned), asio::use_future).get());
  ASSERT_TRUE(abandoned);
  stuck.release();
  await_abandoned(gate, 0);
  auto ended = [](device::Unfinished<std::thread::id> abandoned) -> asio::awaitable<ThreadResult> {
    co_return co_await abandoned.within(0s);
  };
  EXPECT_TRUE(asio::co_spawn(rt.io(), ended(*abandoned), asio::use_future).get());
}

// Starts a call whose awaiting task can be cancelled through `signal`.
template <class F>
std::future<Gate::CallResult<F>> start_cancellable(runtime::Runtime& rt, const Gate& gate, F call,
                                                   asio::cancellation_signal& signal,
                                                   device::Limit limit = {}) {
  auto task = [](Gate gate, F call, device::Limit limit) -> asio::awaitable<Gate::CallResult<F>> {
    co_return co_await gate.run(std::move(call), limit);
  };
  return asio::co_spawn(rt.io(), task(gate, std::move(call), limit),
                        asio::bind_cancellation_slot(signal.slot(), asio::use_future));
}

void cancel_on(runtime::Runtime& rt, asio::cancellation_signal& signal) {
  asio::post(rt.io(), [&signal] { signal.emit(asio::cancellation_type::terminal); });
}

TEST_F(DeviceGateHeld, ACancelledCallerWithdrawsAQueuedCall) {
  asio::cancellation_signal signal;
  auto withdrawn = start_cancellable(rt, gate, never(), signal);
  await_queued(gate, 1);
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
    auto running = start(rt, gate, stuck.call(), 60s);
    stuck.await_start();
    for (int i = 0; i < 3; ++i) {
      auto later = [&later_calls] { return ++later_calls; };
      start(rt, gate, later);
    }
    await_queued(gate, 3);
  }
  stuck.release();
  // The queued calls went with their runtime; the gate serves the next one.
  runtime::Runtime rt(1);
  EXPECT_TRUE(start(rt, gate, thread_id()).get());
  EXPECT_EQ(later_calls, 0);
}

}  // namespace
