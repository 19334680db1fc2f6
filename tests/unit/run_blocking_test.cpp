#include "bridge/runtime.hpp"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;

// Work that carries strings, awaited the way callers write it; a double destruction of the
// captures (a g++ 12 fault around co_await) shows here as a crash or a wrong result.
asio::awaitable<std::string> join_on_pool(std::vector<std::string> parts, std::thread::id caller) {
  auto work = [parts, caller] {
    if (std::this_thread::get_id() == caller) throw std::logic_error("ran on the caller's thread");
    std::string all;
    for (const auto& part : parts) all += part;
    return all;
  };
  co_return co_await runtime::run_blocking(std::move(work));
}

asio::awaitable<std::string> failing() {
  auto work = [text = std::string(100, 'x')]() -> int { throw std::runtime_error(text.substr(0, 3)); };
  try {
    co_await runtime::run_blocking(std::move(work));
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result = std::move(value);
  });
  io.restart();
  io.run();
  return result.value();
}

TEST(RunBlocking, RunsOnThePoolAndReturnsTheResult) {
  asio::io_context io;
  const std::vector<std::string> parts = {std::string(40, 'a'), std::string(40, 'b')};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(run(io, join_on_pool(parts, std::this_thread::get_id())), parts[0] + parts[1]);
  }
}

TEST(RunBlocking, RethrowsToTheAwaitingTask) {
  asio::io_context io;
  EXPECT_EQ(run(io, failing()), "xxx");
}

}  // namespace
