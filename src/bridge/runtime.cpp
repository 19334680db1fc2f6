#include "bridge/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/query.hpp>

namespace runtime {
namespace {

// The Runtimes whose loops still run, for on_every_loop.
std::mutex alive_lock;
std::vector<Runtime*> alive;

// Marks an io_context as one of a Runtime's loops, so that a task holding only an executor
// can find the loop for the next connection.
class Membership : public asio::execution_context::service {
 public:
  using key_type = Membership;
  static inline asio::execution_context::id id;

  explicit Membership(asio::execution_context& context) : asio::execution_context::service(context) {}

  // Set before the loop's thread starts, never changed after.
  Runtime* runtime = nullptr;

 private:
  void shutdown() override {}
};

}  // namespace

struct Runtime::Loop {
  // The hint tells Asio that one thread runs this context: it then skips waking other threads.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread thread;
};

unsigned Runtime::default_loops() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
}

Runtime::Runtime(unsigned loops) {
  for (unsigned i = 0; i < std::max(1u, loops); ++i) {
    auto& loop = *loops_.emplace_back(std::make_unique<Loop>());
    asio::use_service<Membership>(loop.io).runtime = this;
  }
  // Started only once every loop exists: a task may pick any of them at once.
  for (auto& loop : loops_) loop->thread = std::thread([&io = loop->io] { io.run(); });
  const std::lock_guard lock(alive_lock);
  alive.push_back(this);
}

Runtime::~Runtime() {
  {
    const std::lock_guard lock(alive_lock);
    std::erase(alive, this);
  }
  for (auto& loop : loops_) {
    loop->guard.reset();
    loop->io.stop();
  }
  for (auto& loop : loops_) loop->thread.join();
  // The first loop, the listener's, goes first: its pending accept names the loop that was
  // to take the next connection.
  for (auto& loop : loops_) loop.reset();
}

asio::io_context& Runtime::io() {
  return loops_.front()->io;
}

asio::io_context& Runtime::next_loop() {
  return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->io;
}

void Runtime::post_to_each_loop(const std::function<void()>& fn) {
  for (auto& loop : loops_) asio::post(loop->io, fn);
}

void on_every_loop(const std::function<void()>& fn) {
  const std::lock_guard lock(alive_lock);
  for (Runtime* runtime : alive) runtime->post_to_each_loop(fn);
}

asio::any_io_executor next_loop(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<Membership>(context)) return executor;
  return asio::use_service<Membership>(context).runtime->next_loop().get_executor();
}

}  // namespace runtime
