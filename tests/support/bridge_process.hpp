#pragma once
// The test bridge program (the real server on its own runtime) as a process of its own, for
// tests that watch the server from outside: its resident memory, its open descriptors, and a
// limit on them that the test sets.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

class BridgeProcess {
 public:
  // Starts it with the pairing code, allowed `descriptor_limit` open descriptors (soft and
  // hard limit alike), and waits until it listens.
  BridgeProcess(const std::string& token, std::uint64_t descriptor_limit);
  // Closes its input, which ends it, and waits for it.
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // Resident memory now, and the most it has held so far, in bytes.
  std::uint64_t resident_bytes() const;
  std::uint64_t peak_resident_bytes() const;
  std::size_t open_descriptors() const;

 private:
  void stop();

  pid_t pid_ = -1;
  int input_ = -1;  // its standard input
  std::uint16_t port_ = 0;
};

}  // namespace test_support
