#pragma once
// A count that threads take down and others wait to reach zero, as std::latch. The tests use
// this one: g++ 12's std::latch for Windows waits through its atomic wait, which has no wait of
// the platform's there and can miss the wake-up, so a test under wine could wait for ever.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace test_support {

class Countdown {
 public:
  explicit Countdown(std::ptrdiff_t count) : count_(count) {}

  void count_down() {
    const std::lock_guard guard(mutex_);
    if (count_ > 0 && --count_ == 0) reached_zero_.notify_all();
  }

  void wait() const {
    std::unique_lock lock(mutex_);
    reached_zero_.wait(lock, [this] { return count_ == 0; });
  }

  bool try_wait() const {
    const std::lock_guard guard(mutex_);
    return count_ == 0;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable reached_zero_;
  std::ptrdiff_t count_;
};

}  // namespace test_support
