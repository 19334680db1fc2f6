#include "bridge/runtime.hpp"

#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;

template <class T>
T run_on(const asio::any_io_executor& loop, asio::awaitable<T> task) {
  return asio::co_spawn(loop, std::move(task), asio::use_future).get();
}

template <class T>
T run_on(runtime::Runtime& rt, asio::awaitable<T> task) {
  return run_on(rt.io().get_executor(), std::move(task));
}

TEST(RunBlocking, ReturnsWhatAClosureWithOwnedStateComputes) {
  runtime::Runtime rt(2);
  const std::string text(1000, 'x');  // long enough to live on the heap
  auto task = [](std::string owned) -> asio::awaitable<std::size_t> {
    auto work = [owned] { return owned.size(); };
    co_return co_await runtime::run_blocking(std::move(work));
  };
  EXPECT_EQ(run_on(rt, task(text)), 1000u);
}

TEST(RunBlocking, RethrowsToTheAwaitingTask) {
  runtime::Runtime rt(1);
  auto task = []() -> asio::awaitable<bool> {
    auto work = []() -> int { throw std::runtime_error("device gone"); };
    try {
      co_await runtime::run_blocking(std::move(work));
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(run_on(rt, task()));
}

// A task's state is touched by one thread only: after blocking work it is back on the thread
// that started it, whichever loop that is.
TEST(RunBlocking, ResumesOnTheLoopThreadThatAwaits) {
  runtime::Runtime rt(3);
  auto task = []() -> asio::awaitable<bool> {
    const auto before = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
      auto work = [] { return std::this_thread::get_id(); };
      const auto blocking_thread = co_await runtime::run_blocking(std::move(work));
      if (blocking_thread == before || std::this_thread::get_id() != before) co_return false;
    }
    co_return true;
  };
  for (std::size_t i = 0; i < rt.loop_count(); ++i) EXPECT_TRUE(run_on(rt.next_loop().get_executor(), task()));
}

TEST(NextLoop, TakesEveryLoopInTurn) {
  runtime::Runtime rt(3);
  std::set<asio::execution_context*> seen;
  const auto first = rt.io().get_executor();
  for (std::size_t i = 0; i < 3 * rt.loop_count(); ++i)
    seen.insert(&asio::query(runtime::next_loop(first), asio::execution::context));
  EXPECT_EQ(seen.size(), 3u);
}

TEST(NextLoop, EachLoopHasOneThread) {
  runtime::Runtime rt(2);
  auto thread_of = []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); };
  std::set<std::thread::id> threads;
  for (int i = 0; i < 10; ++i) threads.insert(run_on(runtime::next_loop(rt.io().get_executor()), thread_of()));
  EXPECT_EQ(threads.size(), 2u);
}

TEST(NextLoop, KeepsAnExecutorOfNoRuntime) {
  asio::io_context other;
  const asio::any_io_executor executor = other.get_executor();
  EXPECT_EQ(runtime::next_loop(executor), executor);
}

TEST(OnEveryLoop, RunsOnceOnEachLoopsThread) {
  runtime::Runtime rt(3);
  std::mutex lock;
  std::multiset<std::thread::id> threads;
  std::latch ran(3);
  runtime::on_every_loop([&] {
    {
      const std::lock_guard guard(lock);
      threads.insert(std::this_thread::get_id());
    }
    ran.count_down();
  });
  ran.wait();
  auto thread_of = []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); };
  std::multiset<std::thread::id> loops;
  for (std::size_t i = 0; i < rt.loop_count(); ++i)
    loops.insert(run_on(rt.next_loop().get_executor(), thread_of()));
  const std::lock_guard guard(lock);
  EXPECT_EQ(threads, loops);
}

TEST(OnEveryLoop, LeavesARuntimeThatHasEndedAlone) {
  auto rt = std::make_unique<runtime::Runtime>(2);
  rt.reset();
  bool ran = false;
  runtime::on_every_loop([&ran] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Runtime, DefaultHasSeveralLoops) {
  EXPECT_GE(runtime::Runtime::default_loops(), 2u);
}

// Tests create and destroy runtimes while device work still runs: the work's result is handed
// over to a loop that has stopped, and the waiting task is ended with the loops.
TEST(Runtime, EndsWhileBlockingWorkRuns) {
  std::latch started(1), release(1);
  auto rt = std::make_unique<runtime::Runtime>(2);
  auto task = [&]() -> asio::awaitable<int> {
    auto work = [&] {
      started.count_down();
      release.wait();
      return 7;
    };
    co_return co_await runtime::run_blocking(std::move(work));
  };
  auto outcome = asio::co_spawn(rt->next_loop(), task(), asio::use_future);
  started.wait();
  std::thread ending([&] { rt.reset(); });
  release.count_down();
  ending.join();
  // Whether the result arrived before the loops stopped is up to the scheduler; either way
  // the task either finished or was ended with its loop, and nothing touched a loop that was gone.
  try {
    EXPECT_EQ(outcome.get(), 7);
  } catch (const std::future_error& abandoned) {
    EXPECT_EQ(abandoned.code(), std::future_errc::broken_promise);
  }
}

}  // namespace
