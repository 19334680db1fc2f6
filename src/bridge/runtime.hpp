#pragma once
// The async runtime: a few event loops, each an io_context run by exactly one thread, and a
// pool of blocking threads for work that must not stall the loops (spooler, paths, name
// lookups, fiscal and scale device work).
//
// A task spawned on a loop runs on that loop's thread only, so its operations never complete
// on two threads at once (a read racing its deadline, say) and need no strand; work handed to
// the blocking pool resumes on the loop of the task that awaits it. Connections are spread
// over the loops, so one connection's job is a read, the job and a write on one thread.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

namespace asio = boost::asio;

// The process-wide pool of blocking threads, created on first use.
asio::thread_pool& blocking_pool();

// Counts blocking tasks until the last of their bookkeeping has run, so that a Runtime being
// destroyed can wait for them to let go of its loops.
class BlockingTask {
 public:
  BlockingTask();
  ~BlockingTask();
  BlockingTask(const BlockingTask&) = delete;
  BlockingTask& operator=(const BlockingTask&) = delete;

  static void wait_until_none();
};

namespace detail {

template <class F>
struct StartBlocking {
  F fn;

  template <class Handler>
  void operator()(Handler handler) {
    using R = std::invoke_result_t<F&>;
    asio::post(blocking_pool(), [fn = std::move(fn), handler = std::move(handler),
                                 counted = std::make_shared<BlockingTask>()]() mutable {
      std::exception_ptr error;
      std::optional<R> result;
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
      // Hands the result to the awaiting task's executor; nothing here touches that executor
      // once the post has returned, and only then is the task counted as done.
      const auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
        std::move(handler)(error, std::move(result));
      });
    });
  }
};

}  // namespace detail

// Runs `fn` on the blocking pool; the awaiting task resumes on its own executor with the
// result. An exception thrown by `fn` is rethrown to the awaiting task.
//
// g++ 12 destroys a capturing lambda twice when the lambda expression stands inside a
// co_await expression. Never write one there; name the callable first:
//   auto work = [config] { ... };
//   auto reply = co_await runtime::run_blocking(std::move(work));
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  detail::StartBlocking<F> start{std::move(fn)};  // named, for the reason above
  std::optional<R> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
          std::move(start), asio::use_awaitable);
  co_return std::move(*result);
}

// The event loops and their threads, for the program's lifetime.
class Runtime {
 public:
  // A few loops: enough to spread many connections over the cores, few enough that an idle
  // program holds only a handful of sleeping threads.
  static unsigned default_loops();

  explicit Runtime(unsigned loops = default_loops());
  // Stops every loop, waits for blocking tasks to hand over their results, then ends the
  // tasks still pending on the loops.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first loop: where the listener runs.
  asio::io_context& io();
  // The loops in turn, for a new connection or window task; safe from any thread.
  asio::io_context& next_loop();
  std::size_t loop_count() const { return loops_.size(); }
  // Hands a copy of `fn` to each loop, to run on that loop's thread.
  void post_to_each_loop(const std::function<void()>& fn);

 private:
  struct Loop;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> turn_{0};
};

// Runs a copy of `fn` on each loop of every Runtime still alive, on that loop's thread: for
// what each loop must do by itself. Safe from any thread, also while a Runtime ends.
void on_every_loop(const std::function<void()>& fn);

// Where to run a new task that would otherwise run on `executor`'s loop: the next loop of
// that loop's Runtime, or `executor` itself when it belongs to no Runtime. A task spawned
// there runs on one thread, like every task on a loop.
asio::any_io_executor next_loop(const asio::any_io_executor& executor);

}  // namespace runtime
