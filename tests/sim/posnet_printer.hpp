#pragma once
// A simulated Posnet fiscal printer. It speaks the Posnet frames byte for byte on a
// pseudo-terminal master or on a loopback TCP port, keeps the state a real printer keeps
// (counters, the open transaction, the mechanism state, the date, the answer to each closing
// request for "rpt"), and follows a fault script that breaks chosen requests.
//
// The printer runs on a thread of its own; every accessor is safe from the test's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct PosnetField {
  std::string name;
  std::string value;
  bool operator==(const PosnetField&) const = default;
};
using PosnetFields = std::vector<PosnetField>;

// One request as the printer received it.
struct PosnetRequest {
  std::string command;  // as sent, "!sprn" included
  PosnetFields fields;
  std::optional<std::uint16_t> token;

  // The value of the first field of that name, or none.
  std::optional<std::string> field(const std::string& name) const;
};

// A receipt the printer closed.
struct PosnetReceipt {
  std::uint32_t number = 0;
  std::vector<PosnetFields> lines;
  std::vector<PosnetFields> payments;
  PosnetFields closing;  // the "trend" fields
};

struct PosnetState {
  std::string name = "POSNET THERMAL HD ONLINE";
  std::string firmware = "1.02";
  std::string unique_no = "ABC12345678";
  // "va" to "vg" as the printer writes them; 100,00 is tax-free, 101,00 not set.
  std::array<std::string, 7> rates{"23,00", "8,00", "5,00", "0,00", "100,00", "101,00", "101,00"};
  std::uint32_t receipt_counter = 100;
  std::uint32_t report_counter = 10;
  std::uint32_t mechanism = 0;  // "pr": 0 ready, 4 paper out, ...
  std::string clock = "2026-12-13,10:15";
  // How many counter requests see the old report counter after "dailyrep".
  unsigned report_delay = 0;
  // Printer error given to printing requests while the mechanism is not ready.
  std::uint32_t mechanism_error = 50;

  bool transaction_open = false;
  std::vector<PosnetFields> lines;     // of the open transaction
  std::vector<PosnetFields> payments;  // of the open transaction
  std::vector<PosnetReceipt> receipts;
  unsigned cancelled = 0;  // transactions cancelled by "prncancel"
  unsigned drawer_opened = 0;
  unsigned bad_frames = 0;  // requests dropped for a broken frame or checksum
  // The reply body to each "trend" by its token, sent again for "rpt".
  std::map<std::uint16_t, std::string> closing_replies;
  // Counter requests still to answer with the old report counter; set by "dailyrep".
  std::optional<unsigned> report_pending;
};

enum class PosnetFaultAction {
  DropBefore,  // lose the link before carrying the request out (TCP closes; a serial line goes quiet)
  DropAfter,   // carry it out, then lose the link without replying
  Busy,        // answer "ERR" with error 14 (or `error`) without carrying it out
  PaperOut,    // the paper runs out now: state 4 from here on
  Refuse,      // answer the echo with printer error `error` without carrying it out
  Noise,       // send stray bytes and a frame with a broken checksum before the reply
  StaleReply,  // send a well-formed reply that belongs to another request before the reply
  Silent,      // keep the link but never answer
};

struct PosnetFault {
  std::string command;      // without leading "!"; empty matches every request
  unsigned occurrence = 1;  // the first request it hits, counted from 1 per command (all, when empty)
  unsigned count = 1;       // how many requests in a row it hits; 0 = every later one too
  PosnetFaultAction action = PosnetFaultAction::Silent;
  std::uint32_t error = 0;
};

class PosnetPrinter {
 public:
  explicit PosnetPrinter(PosnetState initial = {});
  ~PosnetPrinter();
  PosnetPrinter(const PosnetPrinter&) = delete;
  PosnetPrinter& operator=(const PosnetPrinter&) = delete;

  // A pseudo-terminal's path for the program to open as a serial port, or a loopback TCP
  // port, served as sim::FrameServer serves them.
  std::string open_pty();
  std::uint16_t listen_tcp();

  void add_fault(PosnetFault fault);
  // The printer is well again from the next request on.
  void clear_faults();
  PosnetState state() const;
  void modify(const std::function<void(PosnetState&)>& change);
  std::vector<PosnetRequest> requests() const;
  // The commands received, in order, as sent.
  std::vector<std::string> commands() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
