#pragma once
// A private print spooler for tests: cupsd in the foreground, with its configuration, spool,
// cache and logs in a temporary folder, asking no one for a password. It listens on a local
// socket in that folder, which it creates itself: no port is picked for it beforehand that
// another program could take in the meantime. Clients find it through CUPS_SERVER (see
// `server()`).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

class Cupsd {
 public:
  // Starts the spooler and waits until it answers; throws std::runtime_error when it cannot.
  Cupsd();
  // Stops the spooler and the jobs it is running.
  ~Cupsd();
  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  // The path of its socket, the value for CUPS_SERVER (and for lpadmin's -h).
  std::string server() const;

  // Adds an enabled raw queue that sends each job to a socket printer on 127.0.0.1.
  void add_raw_queue(const std::string& name, std::uint16_t printer_port) const;

 private:
  bool start();
  void stop();
  std::filesystem::path socket_path() const;

  TempDir dir_;
  pid_t pid_ = -1;
};

// Runs a program (found on PATH) with its output going to `log`, waits for it, and returns
// its exit status (-1 when it could not run or was killed).
int run_program(const std::vector<std::string>& argv, const std::string& log);

}  // namespace test_support
