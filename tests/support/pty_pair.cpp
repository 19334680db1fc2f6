#include "support/pty_pair.hpp"

#include <fcntl.h>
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
  ::fcntl(device_, F_SETFL, ::fcntl(device_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  close_device();
  if (program_ >= 0) ::close(program_);
}

void PtyPair::send(std::string_view bytes) {
  finish_sending();
  writer_ = std::thread([fd = device_, data = std::string(bytes)] { fd_io::send_all(fd, data); });
}

void PtyPair::finish_sending() {
  if (writer_.joinable()) writer_.join();
}

void PtyPair::send(const std::vector<std::uint8_t>& bytes) {
  send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> PtyPair::receive(std::size_t limit, std::chrono::milliseconds wait) {
  return fd_io::receive_up_to(device_, limit, wait);
}

termios PtyPair::settings() const {
  termios t{};
  if (::tcgetattr(program_, &t) != 0) throw std::runtime_error("tcgetattr failed");
  return t;
}

void PtyPair::close_device() {
  finish_sending();
  if (device_ >= 0) ::close(device_);
  device_ = -1;
}

}  // namespace test_support
