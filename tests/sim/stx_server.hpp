#pragma once
// The byte side of the simulated STX printers: frames from STX to ETX read from a
// pseudo-terminal master or from loopback TCP connections, each handed to the printer, whose
// answer is written back. It runs on a thread of its own, which calls the handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sim {

// What a printer does with one received frame.
struct FrameAnswer {
  std::string output;  // written back as it is
  bool drop = false;   // lose the link after the output: TCP closes, a serial line goes quiet
};

using FrameHandler = std::function<FrameAnswer(std::string_view frame)>;

class StxServer {
 public:
  explicit StxServer(FrameHandler handler);
  ~StxServer();
  StxServer(const StxServer&) = delete;
  StxServer& operator=(const StxServer&) = delete;

  // Opens a pseudo-terminal in raw mode, 8 bits without parity, serves its master side and
  // returns the path of the other side, which the program opens like a serial port.
  std::string open_pty();
  // Listens on 127.0.0.1 at an ephemeral port and serves every connection; returns the port.
  std::uint16_t listen_tcp();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
