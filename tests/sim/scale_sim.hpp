#pragma once
// Simulated scales: CAS, Mettler Toledo 8217, NCI and a scale that sends text lines, each
// speaking its wire format byte for byte on a loopback TCP port or on a pseudo-terminal.
// Tests change what the scale shows, and make it move, overload, go below zero, fall silent
// or answer garbage, at any time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/config.hpp"

namespace sim {

struct ScaleDisplay {
  std::int64_t grams = 0;  // negative: below zero
  bool moving = false;
  bool overload = false;
  bool net = false;
  bool silent = false;   // answers nothing; a streaming text scale sends nothing
  bool garbage = false;  // answers with frames that never give a weight
  bool refuse = false;   // Toledo and NCI answer every request with their refusal ("?")
  // Text lines start with "ST"/"US" (and "OL" on overload); without, a bare number.
  bool text_markers = true;
  // CAS: how many more ENQs are answered with ACK; none answers every one.
  std::optional<int> cas_acks_left;
  // Toledo: the status byte answered to Z, T and C; by default bit 6 plus motion.
  std::optional<std::uint8_t> command_status;
};

class ScaleSim {
 public:
  enum class Transport { Tcp, Pty };

  struct Options {
    // A text scale without a request byte sends a line this often.
    std::chrono::milliseconds stream_interval{20};
    // A text scale with a request byte answers one line per such byte received.
    std::optional<char> text_request;
  };

  ScaleSim(config::ScaleProtocol protocol, Transport transport, Options options);
  ScaleSim(config::ScaleProtocol protocol, Transport transport) : ScaleSim(protocol, transport, Options{}) {}
  ~ScaleSim();
  ScaleSim(const ScaleSim&) = delete;
  ScaleSim& operator=(const ScaleSim&) = delete;

  // How a scale configuration reaches this scale (8N1 at 9600 baud on the pseudo-terminal).
  config::ScaleLink link() const;

  void change(const std::function<void(ScaleDisplay&)>& fn);
  ScaleDisplay display() const;

  // Text scale: these lines (without line end) go out first, in order.
  void queue_lines(std::vector<std::string> lines);

  // The requests and commands the scale understood, in order: "ENQ", "DC1", "W", "Z", "T",
  // "C", or the text request byte.
  std::vector<std::string> commands() const;

  // TCP only: connections accepted, and whether one came while an earlier one was still open.
  int connections() const;
  bool links_overlapped() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
