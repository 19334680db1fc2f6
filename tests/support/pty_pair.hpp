#pragma once
// A pseudo-terminal standing in for a serial device: the program opens `path()` like a
// serial port, the test plays the device on the other side.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <termios.h>

namespace test_support {

class PtyPair {
 public:
  // Both sides start in raw mode, 8 bits without parity.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // The device path of the program's side.
  const std::string& path() const { return path_; }

  // Device side: sends bytes towards the program. The bytes go out from a thread of their
  // own, since a pseudo-terminal holds only a few kilobytes until the program reads; a
  // later send waits for the earlier one.
  void send(std::string_view bytes);
  void send(const std::vector<std::uint8_t>& bytes);
  // Device side: the bytes that arrive within `wait` after the first one (or none at all
  // once `wait` has passed), at most `limit`.
  std::vector<std::uint8_t> receive(std::size_t limit,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5));
  // The line settings of the program's side as the kernel holds them.
  termios settings() const;
  // Hangs up the device side.
  void close_device();

 private:
  void finish_sending();

  int device_ = -1;
  std::thread writer_;
  // Held open so that the line stays up while the program has not opened it.
  int program_ = -1;
  std::string path_;
};

}  // namespace test_support
