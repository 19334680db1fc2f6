#pragma once
// A simulated Novitus XML fiscal printer. It reads "<packet>" frames byte for byte on a
// pseudo-terminal master or on a loopback TCP port (checking the CRC-32, decoding CP1250 and
// parsing the XML with expat, a reader independent of the program's own), keeps the state a
// real printer keeps (counters, the open transaction with its items and payments, the last
// transaction, the last error, paper and mechanism), answers in packets of its own making, and
// follows a fault script that breaks chosen requests.
//
// The printer runs on a thread of its own; every accessor is safe from the test's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

  std::vector<NovitusReceipt> receipts;
  std::vector<std::vector<std::string>> printouts;  // lines of each non-fiscal printout
  unsigned cancelled = 0;                           // transactions cancelled by a request
  unsigned drawer_opened = 0;
  unsigned bad_packets = 0;  // packets dropped for a broken frame, checksum or XML
  std::optional<unsigned> report_pending;
};

enum class NovitusFaultAction {
  DropBefore,      // lose the link before carrying the request out (TCP closes; a serial line goes quiet)
  DropAfter,       // carry it out, then lose the link without replying
  Busy,            // do not carry it out; the last error becomes 1034 (busy)
  PaperOut,        // the paper runs out now: not carried out, last error 1037, "papererror" from here on
  MechanismFault,  // the mechanism fails now: not carried out, "printererror" from here on
  Refuse,          // do not carry it out; the last error becomes `error`
  Noise,           // stray bytes, a packet with a broken checksum and a broken packet before the reply
  StaleReply,      // the reply packet starts with an element that answers another request
  Silent,          // keep the link but neither carry it out nor answer
  Incomplete,      // carry it out, but leave the attribute `attribute` out of the reply
};

struct NovitusFault {
  std::string request;      // "name" (any action) or "name/action"; empty matches every request
  unsigned occurrence = 1;  // the first matching request it hits, counted from 1
  unsigned count = 1;       // how many matching requests in a row it hits; 0 = every later one too
  NovitusFaultAction action = NovitusFaultAction::Silent;
  std::string error = {};      // the last error of Refuse
  std::string attribute = {};  // what Incomplete leaves out
};

class NovitusPrinter {
 public:
  explicit NovitusPrinter(NovitusState initial = {});
  ~NovitusPrinter();
  NovitusPrinter(const NovitusPrinter&) = delete;
  NovitusPrinter& operator=(const NovitusPrinter&) = delete;

  // A pseudo-terminal's path for the program to open as a serial port, or a loopback TCP
  // port, served as sim::FrameServer serves them.
  std::string open_pty();
  std::uint16_t listen_tcp();

  void add_fault(NovitusFault fault);
  void clear_faults();
  NovitusState state() const;
  void modify(const std::function<void(NovitusState&)>& change);
  // Every well-formed packet received, as its top-level elements.
  std::vector<std::vector<NovitusElement>> packets() const;
  // The key of every request received, in order.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
