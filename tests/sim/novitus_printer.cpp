#include "sim/novitus_printer.hpp"

#include <expat.h>
#include <iconv.h>

#include <charconv>
#include <cstdio>

#include <boost/crc.hpp>

#include "sim/frame_server.hpp"

namespace sim {
namespace {

constexpr std::string_view kOpen = "<packet";
constexpr std::string_view kClose = "</packet>";
// More than a frame may hold without its end: noise, dropped.
constexpr std::size_t kMaxPending = 65536;

// Last-error values of this simulator for refusals the driver's table does not name.
constexpr std::string_view kWrongState = "1";
constexpr std::string_view kWrongDate = "2";
constexpr std::string_view kRateNotSet = "18";
constexpr std::string_view kTotalDiffers = "17";
constexpr std::string_view kBusy = "1034";
constexpr std::string_view kPaperOut = "1037";
constexpr std::string_view kMechanism = "9";

std::uint32_t crc32(std::string_view bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

// Text between two code pages, by the C library's converter; none when a character has no place.
std::optional<std::string> convert(const char* to, const char* from, std::string_view text) {
  const iconv_t converter = ::iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* target = out.data();
  std::size_t out_left = out.size();
  const auto result = ::iconv(converter, &in, &in_left, &target, &out_left);
  ::iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

std::string element(std::string_view name, const Attributes& attributes, std::string_view inner = {}) {
  std::string out = "<" + std::string(name);
  for (const auto& [key, value] : attributes) out += " " + key + "=\"" + escape(value) + "\"";
  if (inner.empty()) return out + "/>";
  return out + ">" + std::string(inner) + "</" + std::string(name) + ">";
}

// Builds the element tree of one packet with expat.
struct TreeBuilder {
  std::vector<NovitusElement> open;
  std::optional<NovitusElement> root;

  static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<TreeBuilder*>(data);
    NovitusElement e;
    e.name = name;
    for (std::size_t i = 0; attributes[i]; i += 2)
      e.attributes.emplace_back(attributes[i], attributes[i + 1]);
    self->open.push_back(std::move(e));
  }
  static void end(void* data, const XML_Char*) {
    auto* self = static_cast<TreeBuilder*>(data);
    auto done = std::move(self->open.back());
    self->open.pop_back();
    if (self->open.empty()) {
      self->root = std::move(done);
    } else {
      self->open.back().children.push_back(std::move(done));
    }
  }
  static void text(void* data, const XML_Char* s, int length) {
    auto* self = static_cast<TreeBuilder*>(data);
    if (!self->open.empty()) self->open.back().text.append(s, static_cast<std::size_t>(length));
  }
};

std::optional<NovitusElement> parse_xml(std::string_view utf8) {
  TreeBuilder builder;
  const XML_Parser parser = ::XML_ParserCreate("UTF-8");
  ::XML_SetUserData(parser, &builder);
  ::XML_SetElementHandler(parser, TreeBuilder::start, TreeBuilder::end);
  ::XML_SetCharacterDataHandler(parser, TreeBuilder::text);
  const auto status = ::XML_Parse(parser, utf8.data(), static_cast<int>(utf8.size()), 1);
  ::XML_ParserFree(parser);
  if (status != XML_STATUS_OK) return std::nullopt;
  return builder.root;
}

// The requests of one packet; none when its frame, checksum, code page or XML is broken.
std::optional<std::vector<NovitusElement>> read_packet(std::string_view frame) {
  const auto header_end = frame.find('>');
  const auto close = frame.rfind(kClose);
  if (header_end == std::string_view::npos || close == std::string_view::npos || header_end > close) {
    return std::nullopt;
  }
  const auto header = frame.substr(0, header_end + 1);
  const auto content = frame.substr(header_end + 1, close - header_end - 1);
  if (const auto at = header.find("crc=\""); at != std::string_view::npos) {
    std::uint32_t stated = 0;
    const auto digits = header.substr(at + 5, 8);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), stated, 16);
    if (ec != std::errc() || end != digits.data() + 8 || header.substr(at + 13, 1) != "\"")
      return std::nullopt;
    if (stated != crc32(content)) return std::nullopt;
  }
  const auto utf8 = convert("UTF-8", "CP1250", frame);
  if (!utf8) return std::nullopt;
  auto root = parse_xml(*utf8);
  if (!root || root->name != "packet") return std::nullopt;
  return std::move(root->children);
}

std::string packet(std::string_view utf8_content, bool lead_line_break) {
  const auto content = convert("CP1250", "UTF-8", utf8_content).value_or("");
  char header[32];
  std::snprintf(header, sizeof header, "<packet crc=\"%08x\">", static_cast<unsigned>(crc32(content)));
  return header + std::string(lead_line_break ? "\r\n" : "") + content + std::string(kClose);
}

// The element without its attribute `name` (the first one of that name).
std::string without_attribute(std::string element, const std::string& name) {
  const auto at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return element;
  const auto end = element.find('"', at + name.size() + 3);
  return element.erase(at, end + 1 - at);
}

std::optional<std::int64_t> grosze(const std::optional<std::string>& amount) {
  if (!amount) return std::nullopt;
  const auto dot = amount->find('.');
  if (dot == std::string::npos || amount->size() != dot + 3) return std::nullopt;
  const std::string digits = amount->substr(0, dot) + amount->substr(dot + 1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A packet from its opening tag to its closing one.
std::optional<FrameSpan> cut_packet(std::string& pending) {
  const auto start = pending.find(kOpen);
  const auto end = start == std::string::npos ? std::string::npos : pending.find(kClose, start);
  if (end == std::string::npos) {
    if (pending.size() > kMaxPending) pending.clear();
    return std::nullopt;
  }
  return FrameSpan{start, end + kClose.size() - start};
}

// The printer's behaviour on its state, one request at a time.
struct Mechanism {
  NovitusState& state;

  // The reply element, empty for requests that have none.
  std::string execute(const NovitusElement& request);
  // The request is not carried out; the printer's last error tells why.
  void refuse(std::string_view error) { state.last_error = std::string(error); }
  bool mechanism_ready();
  void open_receipt();
  void add_item(const NovitusElement& item);
  void close_receipt(const NovitusElement& closing);
  void daily_report(const NovitusElement& request);
};

// A reply that must never be taken: it names the request's element but its numbers are poison.
std::string decoy(const NovitusElement& request) {
  return element(request.name, {{"action", request.attribute("action").value_or("")},
                                {"lastreceipt", "999999"},
                                {"reportscount", "999999"},
                                {"number", "999999"},
                                {"state", "close"},
                                {"type", "receipt"},
                                {"papererror", "yes"},
                                {"value", "1116"}});
}

// A stray start, the decoy with one checksum digit changed, an unfinished element.
std::string noise_before(const NovitusElement& request) {
  const auto damaged = packet(decoy(request), false);
  return "\x11\x13zz<pack" + damaged.substr(0, 15) + (damaged[15] == '0' ? "1" : "0") + damaged.substr(16) +
         "\x7F<packet><" + request.name + " action=\"x\" </packet>";
}

// An element that answers another request, ahead of the reply in its packet.
std::string stale_element(const NovitusElement& request) {
  const bool checkout = request.key() == "info/checkout";
  return element("info", {{"action", checkout ? "lasttransaction" : "checkout"},
                          {"lastreceipt", "999999"},
                          {"number", "999999"},
                          {"state", "close"}});
}

bool Mechanism::mechanism_ready() {
  if (state.paper_out) refuse(kPaperOut);
  if (state.mechanism_fault) refuse(kMechanism);
  return !state.paper_out && !state.mechanism_fault;
}

void Mechanism::open_receipt() {
  if (!mechanism_ready()) return;
  if (state.transaction_open) return refuse(kWrongState);
  state.transaction_open = true;
  state.items.clear();
  state.payments.clear();
}

void Mechanism::add_item(const NovitusElement& item) {
  if (!state.transaction_open) return refuse(kWrongState);
  const auto letter = item.attribute("ptu").value_or("");
  const bool rate_set = letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'G' &&
                        !state.rates[static_cast<std::size_t>(letter[0] - 'A')].empty();
  if (!rate_set || !grosze(item.attribute("total")) || !grosze(item.attribute("price"))) {
    // A refused item cancels the transaction, as the real mechanism does.
    state.transaction_open = false;
    state.last_state = "canceled";
    return refuse(rate_set ? kTotalDiffers : kRateNotSet);
  }
  state.items.push_back(item);
}

void Mechanism::close_receipt(const NovitusElement& closing) {
  if (!mechanism_ready()) return;
  if (!state.transaction_open) return refuse(kWrongState);
  std::int64_t total = 0;
  for (const auto& item : state.items) {
    std::int64_t value = grosze(item.attribute("total")).value_or(0);
    for (const auto& discount : item.children) value -= grosze(discount.attribute("value")).value_or(0);
    if (__builtin_add_overflow(total, value, &total)) return refuse(kTotalDiffers);
  }
  if (grosze(closing.attribute("total")) != total) return refuse(kTotalDiffers);
  ++state.receipt_counter;
  state.receipts.push_back({state.receipt_counter, state.items, state.payments, closing});
  state.transaction_open = false;
  state.last_state = "close";
  state.last_number = state.receipt_counter;
  const auto systemno = closing.attribute("systemno").value_or("");
  state.last_systemno = systemno.empty() ? state.own_systemno : systemno;
}

void Mechanism::daily_report(const NovitusElement& request) {
  if (state.transaction_open) return refuse(kWrongState);
  if (request.attribute("date") != state.clock.substr(0, 10)) return refuse(kWrongDate);
  state.report_pending = state.report_delay;
}

std::string Mechanism::execute(const NovitusElement& request) {
  auto& s = state;
  const auto key = request.key();
  if (key == "deviceinfo/general") {
    return element("deviceinfo",
                   {{"action", "general"}, {"devicename", s.device_name}, {"version", s.version}});
  }
  if (key == "info/checkout") {
    return element("info", {{"action", "checkout"},
                            {"type", "receipt"},
                            {"lasterror", s.report_due ? "1116" : "0"},
                            {"isfiscal", "yes"},
                            {"receiptopen", s.transaction_open ? "yes" : "no"},
                            {"uniqueno", s.unique_no},
                            {"lastreceipt", std::to_string(s.receipt_counter)}});
  }
  if (key == "taxrates/get") {
    std::string rates;
    for (std::size_t i = 0; i < s.rates.size(); ++i) {
      if (!s.rates[i].empty()) rates += element("ptu", {{"name", std::string(1, char('A' + i))}}, s.rates[i]);
    }
    return element("taxrates", {{"action", "get"}}, rates);
  }
  if (key == "info/transaction") {
    return element("info", {{"action", "transaction"}, {"type", s.transaction_open ? "receipt" : "none"}});
  }
  if (key == "info/fiscalmemory") {
    if (s.report_pending && (*s.report_pending)-- == 0) {
      ++s.report_counter;
      s.report_pending.reset();
    }
    return element("info", {{"action", "fiscalmemory"}, {"reportscount", std::to_string(s.report_counter)}});
  }
  if (key == "info/date")
    return element("info", {{"action", "date"}, {"date", s.clock}, {"version", s.version}});
  if (key == "info/lasttransaction") {
    return element("info", {{"action", "lasttransaction"},
                            {"state", s.last_state},
                            {"number", std::to_string(s.last_number)},
                            {"systemno", s.last_systemno}});
  }
  if (key == "error/get") return element("error", {{"action", "get"}, {"value", s.last_error}});
  if (key == "dle") {
    return element("dle", {{"online", "yes"},
                           {"papererror", s.paper_out ? "yes" : "no"},
                           {"printererror", s.mechanism_fault ? "yes" : "no"}});
  }
  if (key == "receipt/cancel") {
    if (s.transaction_open) {
      ++s.cancelled;
      s.transaction_open = false;
      s.last_state = "canceled";
    }
  } else if (key == "control/drawer") {
    ++s.drawer_opened;
  } else if (key == "report") {
    daily_report(request);
  } else if (key == "nonfiscalprintout") {
    if (mechanism_ready()) {
      std::vector<std::string> printed;
      for (const auto& line : request.children) printed.push_back(line.text);
      s.printouts.push_back(std::move(printed));
    }
  } else if (key == "receipt/begin") {
    open_receipt();
  } else if (key == "item/sale") {
    add_item(request);
  } else if (key == "payment/add") {
    if (s.transaction_open) {
      s.payments.push_back(request);
    } else {
      refuse(kWrongState);
    }
  } else if (key == "receipt/close") {
    close_receipt(request);
  } else {
    refuse(kWrongState);
  }
  return {};
}

}  // namespace

std::optional<std::string> NovitusElement::attribute(const std::string& key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string NovitusElement::key() const {
  const auto action = attribute("action");
  return action ? name + "/" + *action : name;
}

std::optional<FrameSpan> NovitusWire::cut(std::string& pending) {
  return cut_packet(pending);
}

std::vector<std::string> NovitusWire::commands(const NovitusPacket& request) {
  std::vector<std::string> keys;
  for (const auto& element : request) keys.push_back(element.key());
  return keys;
}

FrameAnswer NovitusWire::answer(std::string_view frame, Turn<NovitusState, NovitusPacket>& turn) {
  auto& state = turn.state;
  auto requests = read_packet(frame);
  if (!requests) {
    ++state.bad_packets;
    return {};
  }
  turn.received.push_back(*requests);
  Mechanism mechanism{state};
  FrameAnswer plan;
  for (const auto& request : *requests) {
    const FaultHits hits = turn.faults.hits({request.name, request.key()});
    if (hits.has(FaultAction::DropBefore)) {
      plan.drop = true;
      return plan;
    }
    // A refused request is not carried out, leaves its error behind, and takes the rest of its
    // packet with it.
    const Fault* refusal = hits.first_of(
        {FaultAction::Busy, FaultAction::PaperOut, FaultAction::MechanismFault, FaultAction::Refuse});
    if (refusal) {
      switch (refusal->action) {
        case FaultAction::Busy:
          mechanism.refuse(kBusy);
          break;
        case FaultAction::PaperOut:
          state.paper_out = true;
          mechanism.refuse(kPaperOut);
          break;
        case FaultAction::MechanismFault:
          state.mechanism_fault = true;
          mechanism.refuse(kMechanism);
          break;
        default:
          mechanism.refuse(refusal->code);
          break;
      }
    }
    const bool carry_out = !refusal && !hits.has(FaultAction::Silent);
    std::string reply = carry_out ? mechanism.execute(request) : std::string();
    if (const Fault* incomplete = hits.first(FaultAction::Incomplete)) {
      reply = without_attribute(std::move(reply), incomplete->code);
    }
    if (hits.has(FaultAction::DropAfter)) {
      plan.drop = true;
      return plan;
    }
    if (hits.has(FaultAction::Noise)) plan.output += noise_before(request);
    const std::string stale = hits.has(FaultAction::StaleReply) ? stale_element(request) : std::string();
    if (!reply.empty() || !stale.empty()) plan.output += packet(stale + reply, state.lead_line_break);
    if (refusal) break;
  }
  return plan;
}

}  // namespace sim
