#pragma once
// A pseudo-terminal standing in for a serial device: the program opens `path()` like a
// serial port, the test plays the device on the other side.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

  // Device side: sends bytes towards the program.
  void send(std::string_view bytes);
  void send(const std::vector<std::uint8_t>& bytes);
  // Device side: the bytes that arrive within `wait` after the first one (or none at all
  // once `wait` has passed), at most `limit`.
  std::vector<std::uint8_t> receive(std::size_t limit,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Hangs up the device side.
  void close_device();

 private:
  int device_ = -1;
  // Held open so that the line stays up while the program has not opened it.
  int program_ = -1;
  std::string path_;
};

}  // namespace test_support
