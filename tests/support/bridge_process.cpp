#include "support/bridge_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace test_support {
namespace {

std::string bridge_program() {
  const char* build = std::getenv("RIRIV_BUILD_DIR");
  if (build == nullptr) throw std::runtime_error("RIRIV_BUILD_DIR is not set");
  return std::string(build) + "/tests/test_bridge";
}

// "port N\n" from the program's output, waiting up to 60 s.
std::uint16_t read_port(int output) {
  std::string line;
  while (!line.ends_with('\n')) {
    pollfd entry{output, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 60'000);
    if (ready < 0 && errno == EINTR) continue;
    char c = 0;
    if (ready <= 0 || ::read(output, &c, 1) != 1)
      throw std::runtime_error("the bridge did not start: " + line);
    line += c;
  }
  if (!line.starts_with("port ")) throw std::runtime_error("the bridge said: " + line);
  return static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

// A "Name:   N kB" line of /proc/PID/status, in bytes.
std::uint64_t status_kilobytes(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stoull(line.substr(name.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + std::string(name) + " for process " + std::to_string(pid));
}

}  // namespace

BridgeProcess::BridgeProcess(const std::string& token, std::uint64_t descriptor_limit) {
  const std::string program = bridge_program();
  const std::string flag = "--token";
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()),
                          const_cast<char*>(token.c_str()), nullptr};
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
  const rlimit limit{descriptor_limit, descriptor_limit};
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only calls that are safe in the child of a threaded process, until exec.
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  input_ = input[1];
  if (pid_ < 0) {
    ::close(output[0]);
    throw std::runtime_error("cannot start the bridge");
  }
  try {
    port_ = read_port(output[0]);
  } catch (...) {
    ::close(output[0]);
    stop();
    throw;
  }
  ::close(output[0]);
}

BridgeProcess::~BridgeProcess() {
  stop();
}

void BridgeProcess::stop() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

std::uint64_t BridgeProcess::resident_bytes() const {
  return status_kilobytes(pid_, "VmRSS");
}

std::uint64_t BridgeProcess::peak_resident_bytes() const {
  return status_kilobytes(pid_, "VmHWM");
}

std::size_t BridgeProcess::open_descriptors() const {
  const std::filesystem::directory_iterator descriptors("/proc/" + std::to_string(pid_) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(descriptors), end(descriptors)));
}

}  // namespace test_support
