// Every request of a receipt meets every fault, for each protocol, against its simulated
// printer on a real link: the reply the page gets, what the journal keeps, and that sending
// the same order twice more once the printer is well leaves exactly one receipt for it on
// the printer, nothing open, and "printed" said only when the printer has it.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/elzab.hpp"
#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/factory.hpp"
#include "sim/elzab_printer.hpp"
#include "sim/novitus_printer.hpp"
#include "sim/posnet_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using fiscal::FiscalJournal;
using nlohmann::json;
using sim::Fault;
using test_support::interrupted;
using test_support::plain_failure;
using test_support::Transport;
using test_support::uncertain_failure;
using Act = sim::FaultAction;

enum class Protocol { Posnet, Elzab, Novitus };

// The mark the journal keeps after the first job.
enum class Mark { None, Counter, Closing };

struct Row {
  Protocol protocol;
  std::vector<Fault> faults;
  std::string reply;                    // the first reply
  std::optional<std::uint32_t> number;  // the journal's receipt number afterwards
  Mark mark;
  Transport transport = Transport::Tcp;
};

// ---- the three printers behind one face ----------------------------------------------------

// What the matrix does with a simulated printer, whatever its protocol.
class Printer {
 public:
  virtual ~Printer() = default;
  virtual config::FiscalLink serve(Transport transport) = 0;
  virtual void add_fault(Fault fault) = 0;
  // No fault from here on, paper in, the mechanism well and no error left behind.
  virtual void heal() = 0;
  virtual std::vector<std::uint32_t> receipt_numbers() const = 0;
  virtual bool receipt_open() const = 0;
};

// The parts of a simulator's state the matrix reads and mends; one specialisation each.
template <class State>
struct StateOf;

template <>
struct StateOf<sim::PosnetState> {
  static void heal(sim::PosnetState& state) { state.mechanism = 0; }
  static bool open(const sim::PosnetState& state) { return state.transaction_open; }
};

template <>
struct StateOf<sim::ElzabState> {
  static void heal(sim::ElzabState& state) { state.paper_out = false; }
  static bool open(const sim::ElzabState& state) { return state.receipt_open; }
};

template <>
struct StateOf<sim::NovitusState> {
  static void heal(sim::NovitusState& state) {
    state.paper_out = false;
    state.mechanism_fault = false;
    state.last_error = "0";
  }
  static bool open(const sim::NovitusState& state) { return state.transaction_open; }
};

template <class Simulated>
class PrinterOf final : public Printer {
 public:
  using State = typename Simulated::State;

  config::FiscalLink serve(Transport transport) override {
    if (transport == Transport::Pty) return config::FiscalSerial{printer_.open_pty(), 9600};
    return config::Network{"127.0.0.1", printer_.listen_tcp()};
  }
  void add_fault(Fault fault) override { printer_.add_fault(std::move(fault)); }
  void heal() override {
    printer_.clear_faults();
    printer_.modify(StateOf<State>::heal);
  }
  std::vector<std::uint32_t> receipt_numbers() const override {
    std::vector<std::uint32_t> numbers;
    for (const auto& receipt : printer_.state().receipts) numbers.push_back(receipt.number);
    return numbers;
  }
  bool receipt_open() const override { return StateOf<State>::open(printer_.state()); }

 private:
  Simulated printer_;
};

// ---- what each protocol brings -------------------------------------------------------------

struct ProtocolFacts {
  const char* name;
  const char* configured;        // the configuration's protocol text
  std::uint32_t counter_before;  // the printer's receipt counter when the matrix starts
  std::string printed;           // the reply of the order's receipt
  std::string repeated;          // the reply of the order sent again once printed
};

std::string printed_reply(std::uint32_t number, const std::string& unique_no, const std::string& qr) {
  return R"({"ok":true,"receipt_number":")" + std::to_string(number) + R"(","unique_no":")" + unique_no +
         R"(","qr":)" + qr + R"(,"buyer_nip":false})";
}

std::string repeated_reply(std::uint32_t number) {
  return R"({"ok":true,"receipt_number":")" + std::to_string(number) + R"(","repeated":true})";
}

const ProtocolFacts& facts(Protocol protocol) {
  static const ProtocolFacts kPosnet{"Posnet", "posnet", 100, printed_reply(101, "ABC12345678", "null"),
                                     repeated_reply(101)};
  static const ProtocolFacts kElzab{"Elzab", "elzab_stx", 100, printed_reply(101, "BCA1234567", "\"QR101\""),
                                    repeated_reply(101)};
  static const ProtocolFacts kNovitus{"Novitus", "novitus_xml", 41, printed_reply(42, "NOV98765432", "null"),
                                      repeated_reply(42)};
  switch (protocol) {
    case Protocol::Posnet:
      return kPosnet;
    case Protocol::Elzab:
      return kElzab;
    case Protocol::Novitus:
      break;
  }
  return kNovitus;
}

std::unique_ptr<Printer> make_printer(Protocol protocol) {
  switch (protocol) {
    case Protocol::Posnet:
      return std::make_unique<PrinterOf<sim::PosnetPrinter>>();
    case Protocol::Elzab:
      return std::make_unique<PrinterOf<sim::ElzabPrinter>>();
    case Protocol::Novitus:
      break;
  }
  return std::make_unique<PrinterOf<sim::NovitusPrinter>>();
}

// Two lines, paid by card 500 and cash 300 with 200 change; the Elzab sale names its cashier.
fiscal::Job sale(Protocol protocol) {
  fiscal::Job job = test_support::two_line_sale();
  if (protocol == Protocol::Elzab) job.cashier = "Anna";
  return job;
}

fiscal::Connect connect_to(Protocol protocol, const config::FiscalConfig& printer) {
  const auto waits = test_support::simulator_waits();
  // A printer this till alone uses, also over TCP: a receipt number that moved by one is its
  // receipt. The shared printer has tests of its own.
  if (protocol == Protocol::Elzab) {
    return test_support::connect_with<elzab::ElzabDriver>(fiscal::fiscal_link_opener(printer), false, waits);
  }
  return fiscal::printer_connector(printer, waits);
}

// ---- the rows ------------------------------------------------------------------------------

const std::string kClosed = "printer closed the connection";

constexpr unsigned kForGood = 0;  // a fault's count that hits every later request it names

// -- Posnet --

constexpr const char* kPosnetRefusal = "2803";  // a printer error the driver reports as it is

Row posnet(std::string command, unsigned occurrence, std::vector<Act> acts, std::string reply,
           std::optional<std::uint32_t> number, Mark mark, Transport transport = Transport::Tcp) {
  std::vector<Fault> faults;
  for (Act act : acts) {
    // A busy or silent printer stays so for the whole job.
    const unsigned count = act == Act::Busy || act == Act::Silent ? kForGood : 1;
    faults.push_back({command, occurrence, count, act, act == Act::Refuse ? kPosnetRefusal : ""});
  }
  return {Protocol::Posnet, std::move(faults), std::move(reply), number, mark, transport};
}

// Before the mark nothing was opened: every failure is plain.
void posnet_before_mark(std::vector<Row>& rows, const std::string& command, unsigned occurrence,
                        bool paper_opens) {
  rows.push_back(posnet(command, occurrence, {Act::DropBefore}, plain_failure("printer_offline", kClosed), {},
                        Mark::None));
  rows.push_back(posnet(command, occurrence, {Act::DropAfter}, plain_failure("printer_offline", kClosed), {},
                        Mark::None));
  rows.push_back(posnet(command, occurrence, {Act::Busy}, plain_failure("printer_busy", "frame error 14"), {},
                        Mark::None));
  rows.push_back(
      posnet(command, occurrence, {Act::Refuse}, plain_failure("printer_error", "2803"), {}, Mark::None));
  // Paper running out before the mechanism check is found by it; later, the printer refuses
  // to open the receipt after the mark was taken, which cannot be told from a refusal later on.
  rows.push_back(paper_opens ? posnet(command, occurrence, {Act::PaperOut},
                                      uncertain_failure("printer_error", "50"), {}, Mark::Counter)
                             : posnet(command, occurrence, {Act::PaperOut}, plain_failure("paper_out", ""),
                                      {}, Mark::None));
}

// Between opening and closing: a lost link is settled by asking the printer again.
void posnet_while_open(std::vector<Row>& rows, const std::string& command, unsigned occurrence) {
  rows.push_back(posnet(command, occurrence, {Act::DropBefore}, interrupted(kClosed), {}, Mark::Counter));
  rows.push_back(posnet(command, occurrence, {Act::DropAfter}, interrupted(kClosed), {}, Mark::Counter));
  rows.push_back(posnet(command, occurrence, {Act::Busy}, uncertain_failure("printer_busy", "frame error 14"),
                        {}, Mark::Counter));
  rows.push_back(posnet(command, occurrence, {Act::Refuse}, uncertain_failure("printer_error", "2803"), {},
                        Mark::Counter));
  rows.push_back(posnet(command, occurrence, {Act::PaperOut}, uncertain_failure("printer_error", "50"), {},
                        Mark::Counter));
}

void posnet_rows(std::vector<Row>& rows) {
  const auto printed = facts(Protocol::Posnet).printed;
  posnet_before_mark(rows, "sid", 1, false);
  posnet_before_mark(rows, "scomm", 1, false);  // device information
  posnet_before_mark(rows, "vatget", 1, false);
  posnet_before_mark(rows, "sprn", 1, false);
  posnet_before_mark(rows, "scomm", 2, true);  // transaction flag
  posnet_before_mark(rows, "scnt", 1, true);   // counter before the receipt
  posnet_while_open(rows, "trinit", 1);
  posnet_while_open(rows, "trline", 1);
  posnet_while_open(rows, "trline", 2);
  posnet_while_open(rows, "trpayment", 1);
  posnet_while_open(rows, "trpayment", 2);
  posnet_while_open(rows, "trpayment", 3);
  // The link goes quiet while the paper runs out: the driver asks the mechanism and learns it.
  rows.push_back(
      posnet("trline", 2, {Act::PaperOut, Act::Silent}, plain_failure("paper_out", ""), {}, Mark::Counter));
  rows.push_back(posnet("trend", 1, {Act::DropBefore}, interrupted(kClosed), {}, Mark::Closing));
  rows.push_back(posnet("trend", 1, {Act::DropAfter}, printed, 101, Mark::Closing));
  // Over a serial line the loss is a quiet line, found by the reply timeout.
  rows.push_back(posnet("trend", 1, {Act::DropAfter}, printed, 101, Mark::Closing, Transport::Pty));
  rows.push_back(posnet("trend", 1, {Act::Silent}, interrupted("no reply"), {}, Mark::Closing));
  rows.push_back(posnet("trend", 1, {Act::Busy}, uncertain_failure("printer_busy", "frame error 14"), {},
                        Mark::Closing));
  rows.push_back(
      posnet("trend", 1, {Act::Refuse}, uncertain_failure("printer_error", "2803"), {}, Mark::Closing));
  rows.push_back(
      posnet("trend", 1, {Act::PaperOut}, uncertain_failure("printer_error", "50"), {}, Mark::Closing));
  // The counter after closing: the receipt is out whatever happens to this request.
  rows.push_back(posnet("scnt", 2, {Act::DropBefore}, printed, 101, Mark::Closing));
  rows.push_back(posnet("scnt", 2, {Act::DropAfter}, printed, 101, Mark::Closing));
  rows.push_back(
      posnet("scnt", 2, {Act::Busy},
             uncertain_failure("paragon_uncertain", "closing accepted, then printer_busy frame error 14"), {},
             Mark::Closing));
  rows.push_back(posnet("scnt", 2, {Act::Refuse},
                        uncertain_failure("paragon_uncertain", "closing accepted, then printer_error 2803"),
                        {}, Mark::Closing));
  rows.push_back(posnet("scnt", 2, {Act::PaperOut}, printed, 101, Mark::None));
}

// -- Elzab --

Row elzab(std::string command, unsigned occurrence, Act act, std::string reply,
          std::optional<std::uint32_t> number, Mark mark, std::string code = "999",
          Transport transport = Transport::Tcp) {
  // A busy printer stays busy for the whole job.
  const unsigned count = act == Act::Busy ? kForGood : 1;
  return {Protocol::Elzab,
          {{std::move(command), occurrence, count, act, std::move(code), "x"}},
          std::move(reply),
          number,
          mark,
          transport};
}

std::string elzab_printed_without_qr() {
  return printed_reply(101, "BCA1234567", "null");
}

// Before the mark nothing was opened: every failure is plain.
void elzab_before_mark(std::vector<Row>& rows, const std::string& command, unsigned occurrence) {
  rows.push_back(
      elzab(command, occurrence, Act::DropBefore, plain_failure("printer_offline", kClosed), {}, Mark::None));
  rows.push_back(
      elzab(command, occurrence, Act::DropAfter, plain_failure("printer_offline", kClosed), {}, Mark::None));
  rows.push_back(elzab(command, occurrence, Act::Busy, plain_failure("printer_busy", "SL"), {}, Mark::None));
  rows.push_back(
      elzab(command, occurrence, Act::Refuse, plain_failure("printer_error", "999"), {}, Mark::None));
  rows.push_back(elzab(command, occurrence, Act::PaperOut, plain_failure("paper_out", ""), {}, Mark::None));
}

// Between opening and closing: a lost link is settled by asking the printer again.
void elzab_while_open(std::vector<Row>& rows, const std::string& command, unsigned occurrence) {
  rows.push_back(elzab(command, occurrence, Act::DropBefore, interrupted(kClosed), {}, Mark::Counter));
  rows.push_back(elzab(command, occurrence, Act::DropAfter, interrupted(kClosed), {}, Mark::Counter));
  rows.push_back(elzab(command, occurrence, Act::Silent, interrupted("no reply"), {}, Mark::Counter));
  rows.push_back(
      elzab(command, occurrence, Act::Busy, uncertain_failure("printer_busy", "SL"), {}, Mark::Counter));
  rows.push_back(
      elzab(command, occurrence, Act::Refuse, uncertain_failure("printer_error", "999"), {}, Mark::Counter));
  rows.push_back(elzab(command, occurrence, Act::Refuse, plain_failure("receipt_cancelled", ""), {},
                       Mark::Counter, "450"));
  rows.push_back(
      elzab(command, occurrence, Act::PaperOut, plain_failure("paper_out", ""), {}, Mark::Counter));
}

void elzab_rows(std::vector<Row>& rows) {
  const auto printed = facts(Protocol::Elzab).printed;
  elzab_before_mark(rows, "XTR", 1);
  elzab_before_mark(rows, "FNR", 1);
  elzab_before_mark(rows, "FTR", 1);
  elzab_before_mark(rows, "ySR", 2);  // the status query
  // The device information's probe and code page query may be refused: an older printer.
  rows.push_back(elzab("ySR", 1, Act::Refuse, elzab_printed_without_qr(), 101, Mark::None));
  rows.push_back(elzab("XHR", 1, Act::Refuse, printed, 101, Mark::None));
  rows.push_back(elzab("ySR", 1, Act::DropAfter, plain_failure("printer_offline", kClosed), {}, Mark::None));
  rows.push_back(elzab("XHR", 1, Act::Busy, plain_failure("printer_busy", "SL"), {}, Mark::None));
  // The counter noted as the mark: nothing is marked until it is read.
  rows.push_back(elzab("SER", 1, Act::DropBefore, plain_failure("printer_offline", kClosed), {}, Mark::None));
  rows.push_back(elzab("SER", 1, Act::Refuse, plain_failure("printer_error", "999"), {}, Mark::None));
  // The cashier's name is a courtesy: whatever becomes of it, the receipt goes on.
  rows.push_back(elzab("YOW", 1, Act::Busy, printed, 101, Mark::None));
  rows.push_back(elzab("YOW", 1, Act::Refuse, printed, 101, Mark::None));
  rows.push_back(elzab("YOW", 1, Act::Silent, printed, 101, Mark::None));
  // Opening: refused or busy, nothing was opened, but the printer cannot be asked to tell.
  rows.push_back(elzab("LOR", 1, Act::DropBefore, interrupted(kClosed), {}, Mark::Counter));
  rows.push_back(elzab("LOR", 1, Act::DropAfter, interrupted(kClosed), {}, Mark::Counter));
  rows.push_back(elzab("LOR", 1, Act::Busy, uncertain_failure("printer_busy", "SL"), {}, Mark::Counter));
  rows.push_back(elzab("LOR", 1, Act::Refuse, uncertain_failure("printer_error", "999"), {}, Mark::Counter));
  rows.push_back(elzab("LOR", 1, Act::PaperOut, plain_failure("paper_out", ""), {}, Mark::Counter));
  elzab_while_open(rows, "LIT", 1);
  elzab_while_open(rows, "LIT", 2);
  elzab_while_open(rows, "LBP", 1);
  elzab_while_open(rows, "LBP", 3);  // the change
  // Over a serial line the loss is a quiet line, found by the reply timeout.
  rows.push_back(
      elzab("LIT", 2, Act::DropAfter, interrupted("no reply"), {}, Mark::Counter, "999", Transport::Pty));
  rows.push_back(elzab("LCL", 1, Act::DropBefore, interrupted(kClosed), {}, Mark::Counter));
  rows.push_back(elzab("LCL", 1, Act::DropAfter, printed, 101, Mark::Counter));
  rows.push_back(elzab("LCL", 1, Act::DropAfter, printed, 101, Mark::Counter, "999", Transport::Pty));
  rows.push_back(elzab("LCL", 1, Act::Silent, interrupted("no reply"), {}, Mark::Counter));
  rows.push_back(elzab("LCL", 1, Act::Busy, uncertain_failure("printer_busy", "SL"), {}, Mark::Counter));
  rows.push_back(elzab("LCL", 1, Act::Refuse, uncertain_failure("totals_mismatch", "464: printer x"), {},
                       Mark::Counter, "464"));
  rows.push_back(elzab("LCL", 1, Act::PaperOut, plain_failure("paper_out", ""), {}, Mark::Counter));
  // The counter after closing: the receipt is out whatever happens to this request.
  rows.push_back(elzab("SER", 2, Act::DropBefore, printed, 101, Mark::Counter));
  rows.push_back(elzab("SER", 2, Act::DropAfter, printed, 101, Mark::Counter));
  rows.push_back(elzab("SER", 2, Act::Busy,
                       uncertain_failure("paragon_uncertain", "closing accepted, then printer_busy SL"), {},
                       Mark::Counter));
  rows.push_back(elzab("SER", 2, Act::Refuse,
                       uncertain_failure("paragon_uncertain", "closing accepted, then printer_error 999"), {},
                       Mark::Counter));
  // Once the printer accepted the closing request, neither paper out nor a cancelled receipt
  // reported by the next request means that nothing was printed.
  for (const Transport transport : {Transport::Tcp, Transport::Pty}) {
    rows.push_back(elzab("SER", 2, Act::Refuse,
                         uncertain_failure("paragon_uncertain", "closing accepted, then paper_out"), {},
                         Mark::Counter, "710", transport));
    rows.push_back(elzab("SER", 2, Act::Refuse,
                         uncertain_failure("paragon_uncertain", "closing accepted, then receipt_cancelled"),
                         {}, Mark::Counter, "450", transport));
  }
  // The QR text is not worth failing a printed receipt for.
  rows.push_back(elzab("LQR", 1, Act::DropBefore, elzab_printed_without_qr(), 101, Mark::None));
  rows.push_back(elzab("LQR", 1, Act::Refuse, elzab_printed_without_qr(), 101, Mark::None));
}

// -- Novitus --

Row novitus(std::vector<Fault> faults, std::string reply, bool marked, Transport transport = Transport::Tcp) {
  const bool printed = reply == facts(Protocol::Novitus).printed;
  return {Protocol::Novitus,
          std::move(faults),
          std::move(reply),
          printed ? std::optional(42u) : std::nullopt,
          marked ? Mark::Counter : Mark::None,
          transport};
}

Row novitus(const std::string& request, unsigned occurrence, Act act, std::string reply, bool marked) {
  return novitus({{request, occurrence, 1, act, act == Act::Refuse ? "42" : ""}}, std::move(reply), marked);
}

// Before the mark nothing was opened: every failure is plain. The printer answers none of the
// requests it refuses here, which is silence to the driver.
void novitus_before_mark(std::vector<Row>& rows, const std::string& request, unsigned occurrence) {
  rows.push_back(
      novitus(request, occurrence, Act::DropBefore, plain_failure("printer_offline", kClosed), false));
  rows.push_back(
      novitus(request, occurrence, Act::DropAfter, plain_failure("printer_offline", kClosed), false));
  rows.push_back(
      novitus(request, occurrence, Act::Silent, plain_failure("printer_offline", "no reply"), false));
}

// What the page hears for one request of the receipt's packets.
struct PacketOutcomes {
  std::string dropped_after = interrupted(kClosed);
  std::string busy = uncertain_failure("printer_busy", "1034");
  std::string refused = uncertain_failure("printer_error", "42");
  std::string silent;
  bool silent_marked = true;
};

void novitus_in_packets(std::vector<Row>& rows, const std::string& request, unsigned occurrence,
                        const PacketOutcomes& o) {
  rows.push_back(novitus(request, occurrence, Act::DropBefore, interrupted(kClosed), true));
  rows.push_back(novitus(request, occurrence, Act::DropAfter, o.dropped_after, true));
  rows.push_back(novitus(request, occurrence, Act::Busy, o.busy, true));
  rows.push_back(novitus(request, occurrence, Act::Refuse, o.refused, true));
  rows.push_back(novitus(request, occurrence, Act::PaperOut, plain_failure("paper_out", ""), true));
  rows.push_back(
      novitus(request, occurrence, Act::MechanismFault, uncertain_failure("printer_error", "9"), true));
  rows.push_back(novitus(request, occurrence, Act::Silent, o.silent, o.silent_marked));
}

void novitus_rows(std::vector<Row>& rows) {
  const auto printed = facts(Protocol::Novitus).printed;
  novitus_before_mark(rows, "deviceinfo/general", 1);
  novitus_before_mark(rows, "info/checkout", 1);  // device information
  novitus_before_mark(rows, "taxrates/get", 1);
  novitus_before_mark(rows, "dle", 1);
  novitus_before_mark(rows, "info/transaction", 1);
  novitus_before_mark(rows, "info/checkout", 2);  // the counter before the receipt
  // Refused at the opening, the printer has no transaction to take the items; ignored, the
  // items are refused one by one for want of it.
  novitus_in_packets(rows, "receipt/begin", 1, {.silent = uncertain_failure("printer_error", "1")});
  // A refused item leaves the transaction open without it; the close then does not add up.
  const auto totals = uncertain_failure("totals_mismatch", "printer error 17");
  for (unsigned item : {1u, 2u}) {
    novitus_in_packets(rows, "item", item, {.busy = totals, .refused = totals, .silent = totals});
  }
  // A payment the printer ignores does not keep it from closing the receipt.
  for (unsigned payment : {1u, 2u}) {
    novitus_in_packets(rows, "payment/add", payment, {.silent = printed, .silent_marked = false});
  }
  // Once the close is carried out the receipt is printed, whatever happens to the link.
  novitus_in_packets(
      rows, "receipt/close", 1,
      {.dropped_after = printed, .silent = uncertain_failure("printer_error", "receipt not closed")});
  rows.push_back(novitus("info/transaction", 2, Act::DropBefore, interrupted(kClosed), true));
  rows.push_back(novitus("info/transaction", 2, Act::DropAfter, interrupted(kClosed), true));
  rows.push_back(novitus("info/transaction", 2, Act::Silent, interrupted("no reply"), true));
  rows.push_back(novitus("info/lasttransaction", 1, Act::DropBefore, printed, true));
  rows.push_back(novitus("info/lasttransaction", 1, Act::DropAfter, printed, true));
  rows.push_back(novitus("info/lasttransaction", 1, Act::Silent, printed, true));
  // The link breaks after the closing packet, and the printer's answer to the check that
  // follows cannot be read whole: the receipt may be out, so the page must not print it again
  // on a guess.
  for (const Transport transport : {Transport::Tcp, Transport::Pty}) {
    for (const std::string attribute : {"state", "systemno"}) {
      rows.push_back(novitus({{"info/lasttransaction", 1, 1, Act::DropBefore},
                              {"info/lasttransaction", 2, 1, Act::Incomplete, attribute}},
                             uncertain_failure("paragon_uncertain", "last transaction without " + attribute),
                             true, transport));
    }
  }
}

std::vector<Row> matrix() {
  std::vector<Row> rows;
  posnet_rows(rows);
  elzab_rows(rows);
  novitus_rows(rows);
  return rows;
}

// "Posnet_trline2_PaperOut_Silent", "Novitus_info_lasttransaction1_DropBefore_then_..._Pty".
std::string row_name(const Row& row) {
  std::string name = facts(row.protocol).name;
  std::string previous;
  for (const Fault& fault : row.faults) {
    const std::string request = fault.request + std::to_string(fault.occurrence);
    name += request == previous ? "_" : (previous.empty() ? "_" : "_then_") + request + "_";
    name += std::string(sim::fault_action_name(fault.action)) + fault.code;
    previous = request;
  }
  if (row.transport == Transport::Pty) name += "_Pty";
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << row_name(row);
}

// ---- the test ------------------------------------------------------------------------------

class ReceiptMatrix : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    const config::FiscalConfig configured{facts(row.protocol).configured, "simulated",
                                          printer->serve(row.transport)};
    connect = connect_to(row.protocol, configured);
  }

  json send() { return fiscal::run_job(connect, sale(GetParam().protocol), journal, 5s).reply; }

  std::unique_ptr<Printer> printer = make_printer(GetParam().protocol);
  fiscal::Connect connect;
  FiscalJournal journal;
};

TEST_P(ReceiptMatrix, NeverPrintsTwiceNorReportsAnUnprintedReceipt) {
  const Row& row = GetParam();
  const ProtocolFacts& protocol = facts(row.protocol);
  for (const Fault& fault : row.faults) printer->add_fault(fault);

  const json first = send();
  EXPECT_EQ(first, json::parse(row.reply));
  EXPECT_EQ(journal.order_id, "order-17");
  EXPECT_EQ(journal.receipt_number, row.number);
  const Mark kept = !journal.mark                                                ? Mark::None
                    : std::holds_alternative<fiscal::ClosingMark>(*journal.mark) ? Mark::Closing
                                                                                 : Mark::Counter;
  EXPECT_EQ(kept, row.mark);
  if (journal.mark) {
    EXPECT_EQ(fiscal::counter_before(*journal.mark), protocol.counter_before);
  }
  // "Printed" is said only of a receipt the printer has; "not printed" only of one it has not.
  const auto told = test_support::read_first_reply(first);
  if (told.printed) {
    EXPECT_EQ(printer->receipt_numbers().size(), 1u);
  }
  if (told.unprinted) {
    EXPECT_TRUE(printer->receipt_numbers().empty());
  }

  // The page sends the same order twice more once the printer is well.
  printer->heal();
  test_support::expect_resends_print_once([this] { return send(); }, told, protocol.printed,
                                          protocol.repeated);

  EXPECT_EQ(printer->receipt_numbers(), std::vector<std::uint32_t>{protocol.counter_before + 1});
  EXPECT_FALSE(printer->receipt_open());
  EXPECT_EQ(journal.receipt_number, protocol.counter_before + 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReceiptMatrix, testing::ValuesIn(matrix()),
                         [](const auto& info) { return row_name(info.param); });

}  // namespace
