#pragma once
// An open device or socket and the blocking reads and writes the device links are built on.
// Every wait is bounded by the caller, so a silent device never holds a thread for longer
// than its deadline allows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "common/result.hpp"
#include "platform/io_error.hpp"

namespace platform {

// Owns one file descriptor and closes it when dropped.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int fd) : fd_(fd) {}
  Handle(Handle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Waits up to `wait` (at least 1 ms) for input, then reads what is there. Nothing within
// the wait: WouldBlock. Zero bytes read means the other end closed (sockets) or the line
// hung up (ttys).
Result<std::size_t, IoError> read_some(const Handle& handle, std::span<std::uint8_t> buffer,
                                       std::chrono::nanoseconds wait);

// Whether the handle can take output within `wait` (at least 1 ms); an interrupted wait
// answers false.
Result<bool, IoError> wait_writable(const Handle& handle, std::chrono::nanoseconds wait);

// Waits up to `wait` for room, then writes what the device takes; 0 when it took nothing.
// For devices opened non-blocking (serial ports); sockets use send_some.
Result<std::size_t, IoError> write_some(const Handle& handle, std::span<const std::uint8_t> data,
                                        std::chrono::nanoseconds wait);

}  // namespace platform
