#include "support/pty_pair.hpp"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "support/fd_io.hpp"

namespace test_support {

PtyPair::PtyPair() {
  termios raw{};
  ::cfmakeraw(&raw);
  ::cfsetspeed(&raw, B9600);
  char name[128] = {};
  if (::openpty(&device_, &program_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
  path_ = name;
}

PtyPair::~PtyPair() {
  close_device();
  if (program_ >= 0) ::close(program_);
}

void PtyPair::send(std::string_view bytes) {
  fd_io::send_all(device_, bytes);
}

void PtyPair::send(const std::vector<std::uint8_t>& bytes) {
  send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> PtyPair::receive(std::size_t limit, std::chrono::milliseconds wait) {
  return fd_io::receive_up_to(device_, limit, wait);
}

void PtyPair::close_device() {
  if (device_ >= 0) ::close(device_);
  device_ = -1;
}

}  // namespace test_support
