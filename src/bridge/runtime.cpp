#include "bridge/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace runtime {

asio::thread_pool& blocking_pool() {
  // Device work waits on slow devices; a handful of threads keeps jobs of different
  // connections from queueing behind each other.
  static asio::thread_pool pool(std::max(8u, std::thread::hardware_concurrency()));
  return pool;
}

Runtime::Runtime(unsigned workers) : guard_(asio::make_work_guard(io_)) {
  for (unsigned i = 0; i < std::max(1u, workers); ++i) threads_.emplace_back([this] { io_.run(); });
}

namespace {
std::atomic<int> blocking_tasks{0};
}

BlockingTask::BlockingTask() { blocking_tasks.fetch_add(1); }
BlockingTask::~BlockingTask() { blocking_tasks.fetch_sub(1); }

void BlockingTask::wait_until_none() {
  while (blocking_tasks.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  // A blocking task that finished meanwhile may still be handing its result to io_.
  BlockingTask::wait_until_none();
}

}  // namespace runtime
