/*
 * Starts a program with posix_spawnp and keeps the write end of a pipe that becomes its standard
 * input, and a second pipe on its standard output that is read only for the first line and then
 * closed. The child's environment is the parent's, minus any name that the options set again, plus
 * the options' entries. stop() closes standard input, sends the optional stop signal, polls for
 * the exit for up to 10 s and then uses SIGKILL; the destructor calls it, and so does a failed
 * constructor. Memory and CPU figures are read from /proc/PID while the child runs.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

// The parent's environment, copied entry by entry into the child's.
extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Reads one line from `fd`, giving up at `deadline`.
std::string read_line(int fd, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // The wait is recomputed before each byte, so the whole line shares one deadline; a timeout, a
    // poll error or a deadline already past all throw.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("no first line from the child");
    char c = 0;
    // A read of 0 bytes is end of file: every writer of the pipe has closed it.
    if (::read(fd, &c, 1) != 1) throw std::runtime_error("the child ended before its first line");
    if (c == '\n') return line;
    line += c;
  }
}

// Parses the number after "Name:", e.g. "VmRSS:    1234 kB" gives 1234, because stoull skips the
// spaces and stops at " kB".
std::uint64_t status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
  throw std::runtime_error("no " + name + " in /proc status");
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options)
    : stop_signal_(options.stop_signal) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies on fds 0 and 1 do not
  // carry the flag, so they survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A name given in the options replaces the client's own value of it.
  const auto given = [&](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('=') + 1);
    return std::ranges::any_of(options.environment, [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (!given(*e)) env.push_back(*e);
  for (const auto& e : options.environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  // Taken before the spawn, so a start time measured from here includes the spawn.
  started_ = Clock::now();
  const int spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  if (spawned != 0) {
    ::close(out[0]);
    ::close(stdin_);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  try {
    if (options.first_line) first_line_ = read_line(out[0], started_ + std::chrono::seconds(30));
  } catch (...) {
    ::close(out[0]);
    // Ends the child that never printed its line, so a failed construction leaves no process
    // behind.
    stop();
    throw;
  }
  ::close(out[0]);
}

Child::~Child() {
  stop();
}

void Child::stop() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
  // stop() sets pid_ to -1, so calling it again, as the destructor does after a failed start, only
  // returns.
  if (pid_ <= 0) return;
  if (stop_signal_ != 0) ::kill(pid_, stop_signal_);
  // Closing standard input ends it; a child that ignores that is stopped after 10 s.
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    ::usleep(10'000);
  }
  // A child already reaped in the loop makes waitpid fail rather than return 0, so SIGKILL goes
  // only to a child still running.
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::uint64_t Child::resident_kib() const {
  return status_field(pid_, "VmRSS");
}

std::uint64_t Child::peak_resident_kib() const {
  return status_field(pid_, "VmHWM");
}

std::chrono::microseconds Child::cpu_time() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) rest >> field;
  std::uint64_t user = 0, system = 0;
  rest >> user >> system;
  const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::chrono::microseconds(static_cast<std::int64_t>((user + system) * 1e6 / ticks));
}

std::vector<std::uint16_t> ports_in(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::uint16_t> ports;
  std::string word;
  words >> word;
  // Stops at the first word that is not a number; a value above 65535 is truncated by the cast.
  for (unsigned long n = 0; words >> n;) ports.push_back(static_cast<std::uint16_t>(n));
  return ports;
}

}  // namespace bench
