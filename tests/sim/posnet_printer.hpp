#pragma once
// A simulated Posnet fiscal printer. It speaks the Posnet frames byte for byte on a
// pseudo-terminal master or on a loopback TCP port, keeps the state a real printer keeps
// (counters, the open transaction, the mechanism state, the date, the answer to each closing
// request for "rpt"), and follows a fault script that breaks chosen requests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fiscal_printer.hpp"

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

// The Posnet wire format over the shared simulated printer. Faults name requests by their
// command without "!" ("sprn", "trend"). Refuse answers the echo with printer error `code`
// (a number); Busy answers "ERR" with error 14, or with `code` when one is given; PaperOut
// sets the mechanism state 4 and lets the request go on. Transmission, MechanismFault and
// Incomplete have no Posnet form.
struct PosnetWire {
  using State = PosnetState;
  using Request = PosnetRequest;
  static constexpr LinkClose kClose = LinkClose::Abrupt;
  static std::optional<FrameSpan> cut(std::string& pending);
  static FrameAnswer answer(std::string_view frame, Turn<PosnetState, PosnetRequest>& turn);
  // The command as sent, "!sprn" included.
  static std::vector<std::string> commands(const PosnetRequest& request);
};

using PosnetPrinter = FiscalPrinter<PosnetWire>;

}  // namespace sim
