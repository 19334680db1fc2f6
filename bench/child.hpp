#pragma once
// A program the load client starts and watches: its standard input is a pipe that the
// program reads until it closes (closing it ends the program), and its first line of
// output says where it listens. A program that does neither (the real program with its
// window) is started without waiting and ended by a signal.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ChildOptions {
  std::vector<std::string> environment;  // "NAME=value", added to the load client's own
  bool first_line = true;                // wait for it; else return once started
  int stop_signal = 0;                   // sent when the child is to end, after closing its input
};

class Child {
 public:
  // Starts `argv` and waits (up to 30 s) for its first line of output.
  explicit Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& first_line() const { return first_line_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

  // From /proc/PID/status, in KiB: resident now, and the peak since the start.
  std::uint64_t resident_kib() const;
  std::uint64_t peak_resident_kib() const;
  // User plus system CPU time used so far.
  std::chrono::microseconds cpu_time() const;

 private:
  void stop();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stop_signal_ = 0;
  std::string first_line_;
  std::chrono::steady_clock::time_point started_;
};

// The numbers after the first word of a line, e.g. "ports 4242 4243" -> {4242, 4243}.
std::vector<std::uint16_t> ports_in(const std::string& line);

}  // namespace bench
