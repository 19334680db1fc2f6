#include "bridge/runtime.hpp"

#include <future>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;

template <class T>
T run_on(runtime::Runtime& rt, asio::awaitable<T> task) {
  return asio::co_spawn(rt.io(), std::move(task), asio::use_future).get();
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

}  // namespace
