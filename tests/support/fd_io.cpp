#include "support/fd_io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace test_support::fd_io {

void send_all(int fd, std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat info {};
  const bool socket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  while (!bytes.empty()) {
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 100);
      continue;
    }
    if (n <= 0) {
      ADD_FAILURE() << "test device could not send: " << errno;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::vector<std::uint8_t> receive_up_to(int fd, std::size_t limit, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  std::vector<std::uint8_t> got;
  while (got.size() < limit) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::uint8_t chunk[4096];
    const std::size_t want = std::min(sizeof chunk, limit - got.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

}  // namespace test_support::fd_io
