#pragma once
// A simulated Elzab STX fiscal printer. It speaks the sequence-numbered frames byte for byte
// on a pseudo-terminal master or on a loopback TCP port, keeps the state a real printer keeps
// (receipt and report counters, the open receipt with its items and payments, a non-fiscal
// printout, status words, the code page), and follows a fault script that breaks chosen
// requests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/fiscal_printer.hpp"

namespace sim {

// A tag byte and the value bytes after it.
using ElzabField = std::pair<char, std::string>;

// One request as the printer received it.
struct ElzabRequest {
  std::uint32_t seq = 0;
  std::string command;
  std::vector<ElzabField> fields;

  // The value of the first field with this tag, or none.
  std::optional<std::string> field(char tag) const;
};

// A receipt the printer closed.
struct ElzabReceipt {
  std::uint32_t number = 0;
  std::vector<std::string> items;     // "LIT" G values
  std::vector<std::string> payments;  // "LBP" K values
  std::string closing;                // "LCL" R value
  std::optional<std::string> nip;
  std::string cashier;
};

struct ElzabState {
  std::string name = "ELZAB MERA ONLINE";
  std::string firmware = "2.10";
  std::string unique_no = "BCA1234567";
  // Letters A to G; an empty rate is not set up and left out of the "FTR" list.
  std::array<std::string, 7> rates{"23,00", "8,00", "5,00", "0,00", "zw", "", ""};
  // The "XHR" code page name; empty: the printer refuses "XHR".
  std::string code_page = "MAZOVIA";
  // Takes "ySR" (current status layout, payment numbers, QR texts); otherwise only "YSR".
  bool online = true;

  std::uint32_t receipt_counter = 100;
  std::uint32_t report_counter = 10;
  // How many "RNR" requests still see the old report number after "RRP".
  unsigned report_delay = 0;
  bool daily_report_due = false;
  bool paper_out = false;
  bool last_cancelled = false;

  bool receipt_open = false;
  std::vector<std::string> items;     // of the open receipt
  std::vector<std::string> payments;  // of the open receipt
  std::optional<std::string> nip;     // of the open receipt
  std::string cashier;
  std::vector<ElzabReceipt> receipts;

  bool nonfiscal_open = false;
  std::vector<std::string> printout;                // "RNP" N values of the open printout
  std::vector<std::vector<std::string>> printouts;  // finished printouts

  unsigned cancelled = 0;  // receipts cancelled by "LCL" R = "B"
  unsigned drawer_opened = 0;
  unsigned bad_frames = 0;  // requests dropped for a broken frame or checksum
  std::optional<unsigned> report_pending;
};

// The Elzab wire format over the shared simulated printer. Faults name requests by their
// three-letter command. Refuse answers with printer error `code` and its `detail`; Busy
// answers "SL"; Transmission answers with the transmission status `code`; PaperOut makes the
// paper run out and lets the request go on. MechanismFault and Incomplete have no Elzab form.
struct ElzabWire {
  using State = ElzabState;
  using Request = ElzabRequest;
  static constexpr LinkClose kClose = LinkClose::Abrupt;
  static std::optional<FrameSpan> cut(std::string& pending);
  static FrameAnswer answer(std::string_view frame, Turn<ElzabState, ElzabRequest>& turn);
  static std::vector<std::string> commands(const ElzabRequest& request);
};

using ElzabPrinter = FiscalPrinter<ElzabWire>;

}  // namespace sim
