#include "bridge/runtime.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/countdown.hpp"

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
  test_support::Countdown ran(3);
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

}  // namespace
