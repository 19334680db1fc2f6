#pragma once
// The async runtime: an io_context served by a few worker threads, and a pool of blocking
// threads for work that must not stall the workers (spooler, paths, name lookups, fiscal
// and scale device work).

#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

namespace asio = boost::asio;

// The process-wide pool of blocking threads, created on first use.
asio::thread_pool& blocking_pool();

// Runs `fn` on the blocking pool; the awaiting task resumes on its own executor with the
// result. An exception thrown by `fn` is rethrown to the awaiting task.
// Let `fn` refer to the awaiting task's own locals (`[&]`), which outlive the work: g++ 12
// destroys closures that own strings or containers twice on the way through this coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      blocking_pool(), [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); },
      asio::use_awaitable);
}

// The runtime's io_context and its worker threads, for the program's lifetime.
class Runtime {
 public:
  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace runtime
