#pragma once
// Waiting for what another thread or process brings about, generously: a busy machine or a
// sanitizer build only makes the wait longer, never the outcome different.

#include <chrono>
#include <thread>

namespace test_support {

// Waits until `done` holds, looking every few milliseconds; whether it came to within `limit`.
template <class Check>
bool eventually(const Check& done, std::chrono::steady_clock::duration limit = std::chrono::seconds(120)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
