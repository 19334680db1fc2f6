#pragma once
// A value behind its own plain mutex, shared by reference counting (the "config", "job log"
// and "fiscal journal" locks). Hold the lock only to copy or change the value, never across a
// wait for a device or the network.

#include <memory>
#include <mutex>
#include <utility>

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Runs `fn` on the value with the lock held and returns what it returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;
