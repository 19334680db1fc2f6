#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace platform {

void secure_random(std::span<std::uint32_t> words) {
  auto* bytes = reinterpret_cast<unsigned char*>(words.data());
  std::size_t left = words.size_bytes();
  while (left > 0) {
    const ssize_t n = ::getrandom(bytes, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  if (left == 0) return;
  // A kernel without getrandom: the library's device reads the same source.
  std::random_device source;
  for (auto& word : words) word = source();
}

}  // namespace platform
