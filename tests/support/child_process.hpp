#pragma once
// A program of the build started and watched from outside, by the tests and by the load client
// (bench/): its standard input is a pipe that it reads until it closes (closing it ends the
// program), and its first line of output says where it listens. A program that does neither
// (the real program with its window) is started without waiting and ended by a signal.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ChildOptions {
  std::vector<std::string> environment;           // "NAME=value", in place of the caller's own NAME
  bool first_line = true;                         // wait for it; else return once started
  std::optional<std::uint64_t> descriptor_limit;  // its soft and hard limit on open descriptors
  int stop_signal = 0;                            // sent when it is to end, after closing its input
};

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is looked up on PATH when it names no folder) and waits up to 60 s
  // for its first line of output.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  // Closes its input and sends the stop signal; a child still running 30 s later is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  // Taken just before the child was started.
  std::chrono::steady_clock::time_point started() const { return started_; }

  // Resident memory now, and the most it has held so far, in bytes.
  std::uint64_t resident_bytes() const;
  std::uint64_t peak_resident_bytes() const;
  // User plus system CPU time used so far.
  std::chrono::microseconds cpu_time() const;
  std::size_t open_descriptors() const;

 private:
  void stop();

  pid_t pid_ = -1;
  int input_ = -1;  // its standard input
  int stop_signal_ = 0;
  std::string first_line_;
  std::chrono::steady_clock::time_point started_;
};

// The numbers after the first word of a line: "ports 4242 4243" gives {4242, 4243}.
std::vector<std::uint16_t> ports_in(const std::string& line);

}  // namespace test_support
