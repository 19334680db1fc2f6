#pragma once
// The async runtime: a few event loops, each an io_context run by exactly one thread. Work
// that blocks (spooler, paths, name lookups, fiscal and scale device work) never runs here:
// each device has a worker of its own (bridge/device/gate.hpp).
//
// A task spawned on a loop runs on that loop's thread only, so its operations never complete
// on two threads at once (a read racing its deadline, say) and need no strand; a device's
// result resumes the task on its own loop. Connections are spread over the loops, so one
// connection's job is a read, the job and a write on one thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace runtime {

namespace asio = boost::asio;

// The event loops and their threads, for the program's lifetime.
class Runtime {
 public:
  // A few loops: enough to spread many connections over the cores, few enough that an idle
  // program holds only a handful of sleeping threads.
  static unsigned default_loops();

  explicit Runtime(unsigned loops = default_loops());
  // Stops every loop, then ends the tasks still pending on them; device work still running
  // goes on without them.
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
