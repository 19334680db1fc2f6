#pragma once
// The byte side of the simulated printers: request frames read from a pseudo-terminal master or
// from loopback TCP connections, each handed to the printer, whose answer is written back. It
// runs on a thread of its own, which calls the handler. Printers differ only in how a frame is
// cut from the bytes received and in how they let a TCP link go.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// What a printer does with one received frame.
struct FrameAnswer {
  std::string output;  // written back as it is
  bool drop = false;   // lose the link instead of writing: TCP closes, a serial line writes the output
};

using FrameHandler = std::function<FrameAnswer(std::string_view frame)>;

// Where the next whole frame lies in the bytes received so far (offset, length), or none while
// it is still incomplete; drops from `pending` what can never become part of a frame.
struct FrameSpan {
  std::size_t start = 0;
  std::size_t size = 0;
};
using FrameCutter = std::function<std::optional<FrameSpan>(std::string& pending)>;

// A frame from STX to ETX; bytes before an STX are noise.
std::optional<FrameSpan> cut_stx_frame(std::string& pending);

enum class LinkClose {
  Abrupt,    // the socket closes at once
  Graceful,  // the printer's side shuts down first and reads what the program still sends
};

class FrameServer {
 public:
  FrameServer(FrameCutter cutter, FrameHandler handler, LinkClose close = LinkClose::Abrupt);
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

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
