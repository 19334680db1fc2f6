#include "bridge/runtime.hpp"

#include <algorithm>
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

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace runtime
