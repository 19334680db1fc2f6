#pragma once
// A simulated Elzab STX fiscal printer. It speaks the sequence-numbered frames byte for byte
// on a pseudo-terminal master or on a loopback TCP port, keeps the state a real printer keeps
// (receipt and report counters, the open receipt with its items and payments, a non-fiscal
// printout, status words, the code page), and follows a fault script that breaks chosen
// requests.
//
// The printer runs on a thread of its own; every accessor is safe from the test's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

enum class ElzabFaultAction {
  DropBefore,    // lose the link before carrying the request out (TCP closes; a serial line goes quiet)
  DropAfter,     // carry it out, then lose the link without replying
  Busy,          // answer "SL" without carrying it out
  PaperOut,      // the paper runs out now, before the request is carried out
  Refuse,        // answer with the printer error `code` (and `detail`) without carrying it out
  Transmission,  // answer with the transmission status `code` without carrying it out
  Noise,         // send stray bytes and a frame with a broken checksum before the reply
  StaleReply,    // send a well-formed reply with another sequence number before the reply
  Silent,        // keep the link but never answer
};

struct ElzabFault {
  std::string command;      // empty matches every request
  unsigned occurrence = 1;  // the first request it hits, counted from 1 per command (all, when empty)
  unsigned count = 1;       // how many requests in a row it hits; 0 = every later one too
  ElzabFaultAction action = ElzabFaultAction::Silent;
  std::string code = {};
  std::optional<std::string> detail = {};
};

class ElzabPrinter {
 public:
  explicit ElzabPrinter(ElzabState initial = {});
  ~ElzabPrinter();
  ElzabPrinter(const ElzabPrinter&) = delete;
  ElzabPrinter& operator=(const ElzabPrinter&) = delete;

  // A pseudo-terminal's path for the program to open as a serial port, or a loopback TCP
  // port, served as sim::FrameServer serves them.
  std::string open_pty();
  std::uint16_t listen_tcp();

  void add_fault(ElzabFault fault);
  // The printer is well again: no fault hits a later request.
  void clear_faults();
  ElzabState state() const;
  void modify(const std::function<void(ElzabState&)>& change);
  std::vector<ElzabRequest> requests() const;
  // The commands received, in order.
  std::vector<std::string> commands() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
