#include "support/cupsd.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

extern char** environ;

namespace test_support {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
constexpr auto kStopTimeout = 10s;

pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` until `timeout`; true when it has exited (and was reaped).
bool reap(pid_t pid, std::chrono::steady_clock::duration timeout, int* status = nullptr) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  int ignored = 0;
  for (;;) {
    const pid_t done = waitpid(pid, status ? status : &ignored, WNOHANG);
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool answers(const std::filesystem::path& socket_path) {
  asio::io_context io;
  asio::local::stream_protocol::socket socket(io);
  boost::system::error_code ec;
  socket.connect(asio::local::stream_protocol::endpoint(socket_path.string()), ec);
  return !ec;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = spawn(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

Cupsd::Cupsd() {
  // Jobs run as the spooler's own user, which must reach the spool folder.
  std::filesystem::permissions(dir_.path(),
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  for (const char* sub : {"spool", "cache", "state", "log", "tmp"})
    std::filesystem::create_directory(dir_ / sub);
  const std::string root = dir_.path().string();
  write_file(dir_ / "cups-files.conf", "ServerRoot " + root + "\nRequestRoot " + root + "/spool\nCacheDir " +
                                           root + "/cache\nStateDir " + root + "/state\nTempDir " + root +
                                           "/tmp\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                                           "/log/access_log\nPageLog " + root +
                                           "/log/page_log\nFileDevice No\nSystemGroup root\n");
  if (!start()) throw std::runtime_error("cupsd did not start; see " + (dir_ / "log").string());
}

Cupsd::~Cupsd() {
  stop();
}

std::string Cupsd::server() const {
  return socket_path().string();
}

std::filesystem::path Cupsd::socket_path() const {
  return dir_ / "cups.sock";
}

bool Cupsd::start() {
  write_file(dir_ / "cupsd.conf", "Listen " + socket_path().string() +
                                      "\nBrowsing No\nWebInterface No\nLogLevel info\nDefaultAuthType None\n"
                                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                      "</Policy>\n");
  pid_ =
      spawn({"cupsd", "-f", "-c", (dir_ / "cupsd.conf").string(), "-s", (dir_ / "cups-files.conf").string()},
            (dir_ / "log" / "cupsd_output").string());
  if (pid_ < 0) return false;
  const auto give_up = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < give_up) {
    if (answers(socket_path())) return true;
    if (reap(pid_, 0s)) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  stop();
  return false;
}

void Cupsd::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  if (!reap(pid_, kStopTimeout)) {
    kill(pid_, SIGKILL);
    reap(pid_, kStopTimeout);
  }
  pid_ = -1;
}

void Cupsd::add_raw_queue(const std::string& name, std::uint16_t printer_port) const {
  const int status = run_program({"lpadmin", "-h", server(), "-p", name, "-E", "-v",
                                  "socket://127.0.0.1:" + std::to_string(printer_port)},
                                 (dir_ / "log" / "lpadmin_output").string());
  if (status != 0) throw std::runtime_error("lpadmin failed for queue " + name);
}

}  // namespace test_support
