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
#include "platform/native_handle.hpp"

namespace platform {

// Owns one open device (a serial port or file) or socket and closes it when dropped. Some
// systems close, wait on and read the two differently, so the handle knows which it holds.
class Handle {
 public:
  enum class Kind { Device, Socket };

  Handle() = default;
  Handle(Kind kind, NativeHandle native) : kind_(kind), native_(native) {}
  Handle(Handle&& other) noexcept : kind_(other.kind_), native_(std::exchange(other.native_, kNoHandle)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  Kind kind() const { return kind_; }
  NativeHandle native() const { return native_; }
  explicit operator bool() const { return native_ != kNoHandle; }

 private:
  void close();

  Kind kind_ = Kind::Device;
  NativeHandle native_ = kNoHandle;
};

// Waits up to `wait` (at least 1 ms) for input, then reads what is there; a serial port whose
// system bounds each read itself (about 100 ms) may wait that long instead. Nothing within
// the wait: WouldBlock. Zero bytes read means the other end closed (sockets) or the line
// hung up (ttys).
Result<std::size_t, IoError> read_some(const Handle& handle, std::span<std::uint8_t> buffer,
                                       std::chrono::nanoseconds wait);

// Whether the handle can take output within `wait` (at least 1 ms); an interrupted wait
// answers false.
Result<bool, IoError> wait_writable(const Handle& handle, std::chrono::nanoseconds wait);

// Writes what the device takes within `wait` (where the device's own write timeout does not
// bound it already); 0 when it took nothing. For serial ports; sockets use send_some.
Result<std::size_t, IoError> write_some(const Handle& handle, std::span<const std::uint8_t> data,
                                        std::chrono::nanoseconds wait);

}  // namespace platform
