#pragma once
// A simulated Novitus XML fiscal printer. It reads "<packet>" frames byte for byte on a
// pseudo-terminal master or on a loopback TCP port (checking the CRC-32, decoding CP1250 and
// parsing the XML with expat, a reader independent of the program's own), keeps the state a
// real printer keeps (counters, the open transaction with its items and payments, the last
// transaction, the last error, paper and mechanism), answers in packets of its own making, and
// follows a fault script that breaks chosen requests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/fiscal_printer.hpp"

namespace sim {

// One element as the printer read it (text in UTF-8, trimmed).
struct NovitusElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<NovitusElement> children;

  std::optional<std::string> attribute(const std::string& key) const;
  // "name" or "name/action" when it has an action: how faults and tests name requests.
  std::string key() const;
};

// A receipt the printer closed.
struct NovitusReceipt {
  std::uint32_t number = 0;
  std::vector<NovitusElement> items;
  std::vector<NovitusElement> payments;
  NovitusElement closing;
};

struct NovitusState {
  std::string device_name = "Novitus Deon \u0141\u00f3d\u017a";
  std::string version = "4.02";
  std::string unique_no = "NOV98765432";
  // The "ptu" text for A to G; an empty text is a letter without a rate (no "ptu" sent).
  std::array<std::string, 7> rates{"23", "8", "5", "0", "free", "", ""};
  std::uint32_t receipt_counter = 41;
  std::uint32_t report_counter = 7;
  std::string clock = "2026-12-13 10:15";
  bool paper_out = false;
  bool mechanism_fault = false;
  bool report_due = false;       // the checkout's "lasterror" is "1116"
  std::string last_error = "0";  // "value" of the error reply
  unsigned report_delay = 0;     // counter polls that still see the old report counter
  // Replies start with CR LF, which their CRC-32 leaves out.
  bool lead_line_break = false;

  bool transaction_open = false;
  std::vector<NovitusElement> items;     // of the open transaction
  std::vector<NovitusElement> payments;  // of the open transaction
  // The last transaction as "info lasttransaction" tells it.
  std::string last_state = "close";
  std::uint32_t last_number = 41;
  std::string last_systemno;
  // The system number the printer writes on a receipt closed without one; empty: none.
  std::string own_systemno;

  std::vector<NovitusReceipt> receipts;
  std::vector<std::vector<std::string>> printouts;  // lines of each non-fiscal printout
  unsigned cancelled = 0;                           // transactions cancelled by a request
  unsigned drawer_opened = 0;
  unsigned bad_packets = 0;  // packets dropped for a broken frame, checksum or XML
  std::optional<unsigned> report_pending;
};

// One packet as the printer read it: its requests.
using NovitusPacket = std::vector<NovitusElement>;

// The Novitus XML wire format over the shared simulated printer. Faults name requests by
// their element, "name" (any action) or "name/action"; tests see each packet received, and
// each request by that key. Busy, PaperOut, MechanismFault and Refuse (error `code`) refuse
// the request: not carried out, the printer's last error set, the rest of its packet
// dropped. Incomplete leaves the attribute `code` out of the reply. Transmission has no
// Novitus form.
struct NovitusWire {
  using State = NovitusState;
  using Request = NovitusPacket;
  // The printer's side shuts down first and reads what the program still sends.
  static constexpr LinkClose kClose = LinkClose::Graceful;
  static std::optional<FrameSpan> cut(std::string& pending);
  static FrameAnswer answer(std::string_view frame, Turn<NovitusState, NovitusPacket>& turn);
  // The key of each request in the packet.
  static std::vector<std::string> commands(const NovitusPacket& request);
};

using NovitusPrinter = FiscalPrinter<NovitusWire>;

}  // namespace sim
