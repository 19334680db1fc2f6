#pragma once
// Blocking helpers shared by the pseudo-terminal and loopback test devices.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace test_support::fd_io {

// Writes all bytes within 10 s (also to a non-blocking descriptor) or fails the current test.
void send_all(int fd, std::string_view bytes);
// Up to `limit` bytes that arrive before now + wait; fewer when the other side goes quiet,
// closes or hangs up.
std::vector<std::uint8_t> receive_up_to(int fd, std::size_t limit, std::chrono::milliseconds wait);

}  // namespace test_support::fd_io
