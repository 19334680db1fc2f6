#include "bridge/fiscal/elzab.hpp"

#include "common/enum_texts.hpp"
#include "sim/control_bytes.hpp"
#include "support/scripted_link.hpp"

#include <charconv>
#include <deque>
#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <boost/crc.hpp>

namespace {

using namespace std::chrono_literals;
using ErrorKind = fiscal::FiscalError::Kind;
using elzab::ElzabFields;
using elzab::FrameError;
using fiscal::FiscalError;

using sim::kEtx;
using sim::kStx;
// The separators as text, so that they join with literals.
const std::string kFs(1, sim::kFs);
const std::string kGs(1, sim::kGs);
const std::string kRs(1, sim::kRs);
const std::string kUs(1, sim::kUs);

// The checksum computed here with Boost's own CRC-16/ARC parameter set, not the driver's.
std::uint16_t arc(std::string_view bytes) {
  boost::crc_optimal<16, 0x8005, 0, 0, true, true> crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

std::string hex4(std::uint16_t value, const char* format = "%04X") {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A reply frame: `header` (sequence number, status, numbers joined by GS), FS, payload.
std::string reply_frame(const std::string& header, const std::string& payload, const char* format = "%04X") {
  const std::string body = header + kFs + payload;
  return kStx + body + hex4(arc(body), format) + kEtx;
}

std::string sa(std::uint32_t seq, const std::string& payload) {
  return reply_frame(std::to_string(seq) + kGs + "SA" + kGs + "0" + kGs + "0", payload);
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// ---- checksum and frames -------------------------------------------------------------------

TEST(ElzabCrc, MatchesThePublishedArcCheckValue) {
  EXPECT_EQ(elzab::crc16_arc("123456789"), 0xBB3D);
  EXPECT_EQ(arc("123456789"), 0xBB3D);
  for (const std::string sample : {"", "1\x1CSER", "2\x1CLCL\x1DRB", "\xFF\x80\x01"}) {
    EXPECT_EQ(elzab::crc16_arc(sample), arc(sample)) << sample;
  }
}

struct BuildCase {
  const char* name;
  std::uint32_t seq;
  std::string payload;
  std::string frame;  // empty when refused
  std::optional<FrameError> error;
};

void PrintTo(const BuildCase& c, std::ostream* out) {
  *out << c.name;
}

class ElzabBuild : public testing::TestWithParam<BuildCase> {};

TEST_P(ElzabBuild, FramesOrRefuses) {
  const auto& c = GetParam();
  const auto frame = elzab::build_frame(c.seq, c.payload);
  if (c.error) {
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error(), *c.error) << c.name;
    return;
  }
  ASSERT_TRUE(frame) << c.name << ": " << enums::text_of(frame.error());
  EXPECT_EQ(*frame, c.frame) << c.name;
}

std::string framed(std::uint32_t seq, const std::string& payload) {
  const auto body = std::to_string(seq) + kFs + payload;
  return kStx + body + hex4(arc(body)) + kEtx;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElzabBuild,
    testing::Values(
        BuildCase{"first SER",
                  1,
                  "SER",
                  bytes({0x02, 0x31, 0x1C, 0x53, 0x45, 0x52, 0x32, 0x38, 0x33, 0x39, 0x03}),
                  {}},
        BuildCase{"cancel",
                  2,
                  "LCL\x1DRB",
                  bytes({0x02, 0x32, 0x1C, 0x4C, 0x43, 0x4C, 0x1D, 0x52, 0x42, 0x30, 0x38, 0x32, 0x46, 0x03}),
                  {}},
        BuildCase{"highest", 999999999, "SER", framed(999999999, "SER"), {}},
        BuildCase{"longest", 7, std::string(956, 'x'), framed(7, std::string(956, 'x')), {}},
        BuildCase{"empty", 3, "", framed(3, ""), {}},
        BuildCase{"high bytes", 4, "RNP\x1DNAA\x9C\xA2", framed(4, "RNP\x1DNAA\x9C\xA2"), {}},
        BuildCase{"too long", 1, std::string(957, 'x'), "", FrameError::TooLong},
        BuildCase{"too long before bad byte", 1, std::string(956, 'x') + "\x03", "", FrameError::TooLong},
        BuildCase{"ETX", 1, "RNP\x1DNA\x03", "", FrameError::IllegalByte},
        BuildCase{"STX", 1, "RNP\x1DN\x02", "", FrameError::IllegalByte}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

struct ParseCase {
  const char* name;
  std::string frame;
  std::optional<FrameError> error;
  std::uint32_t seq = 0;
  std::string status = {};
  std::string payload = {};
  std::uint32_t number2 = 1;
  std::uint32_t number3 = 1;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class ElzabParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ElzabParse, ReadsOrRefuses) {
  const auto& c = GetParam();
  const auto reply = elzab::parse_frame(c.frame);
  if (c.error) {
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), *c.error) << c.name;
    return;
  }
  ASSERT_TRUE(reply) << c.name << ": " << enums::text_of(reply.error());
  EXPECT_EQ(reply->seq, c.seq) << c.name;
  EXPECT_EQ(reply->transmission_status, c.status) << c.name;
  EXPECT_EQ(reply->payload, c.payload) << c.name;
  EXPECT_EQ(reply->number2, c.number2) << c.name;
  EXPECT_EQ(reply->number3, c.number3) << c.name;
}

std::string with_checksum_text(const std::string& body, const std::string& checksum) {
  return kStx + body + checksum + kEtx;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElzabParse,
    testing::Values(
        ParseCase{"full header",
                  reply_frame("5\x1DSA\x1D"
                              "7\x1D"
                              "9",
                              "0\x1DJ17"),
                  {},
                  5,
                  "SA",
                  "0\x1DJ17",
                  7,
                  9},
        ParseCase{"sequence only", reply_frame("12", "0"), {}, 12, "SA", "0", 1, 1},
        ParseCase{"busy", reply_frame("3\x1D SL \x1D\x1D", ""), {}, 3, "SL", "", 1, 1},
        ParseCase{"empty status",
                  reply_frame("3\x1D\x1D"
                              "2",
                              ""),
                  {},
                  3,
                  "SA",
                  "",
                  2,
                  1},
        ParseCase{"plus numbers", reply_frame("+3\x1DSA\x1D+4", ""), {}, 3, "SA", "", 4, 1},
        ParseCase{"lower-case checksum", reply_frame("4\x1DSA", "0\x1DYx", "%04x"), {}, 4, "SA", "0\x1DYx"},
        ParseCase{"empty header", reply_frame("", ""), {}, 1, "SA", ""},
        ParseCase{"six bytes",
                  "\x02"
                  "1"
                  "\x1C"
                  "AB\x03",
                  FrameError::Malformed},
        ParseCase{"no STX", "x" + reply_frame("1", "0").substr(1), FrameError::Malformed},
        ParseCase{"no ETX", reply_frame("1", "0") + "x", FrameError::Malformed},
        ParseCase{"no FS", with_checksum_text("1\x1DSA0", hex4(arc("1\x1DSA0"))), FrameError::Malformed},
        ParseCase{"checksum not hex",
                  with_checksum_text("1\x1C"
                                     "0",
                                     "12G4"),
                  FrameError::Malformed},
        ParseCase{"checksum signed",
                  with_checksum_text("1\x1C"
                                     "0",
                                     "-123"),
                  FrameError::Malformed},
        ParseCase{"wrong checksum",
                  with_checksum_text("1\x1C"
                                     "0",
                                     hex4(arc("1\x1C"
                                              "0") ^
                                          1)),
                  FrameError::BadCrc},
        ParseCase{"letter in part 2", reply_frame("1\x1DSA\x1Dx", "0"), FrameError::Malformed},
        ParseCase{"sequence beyond u32", reply_frame("4294967296", "0"), FrameError::Malformed},
        ParseCase{"negative sequence", reply_frame("-1", "0"), FrameError::Malformed}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(ElzabParse, ChecksumWithPlusSign) {
  // A body whose checksum has a leading zero digit, so that "+" and three digits spell it.
  std::string body;
  for (int n = 0; body.empty() || arc(body) >= 0x1000; ++n)
    body =
        "1\x1C"
        "0\x1DJ" +
        std::to_string(n);
  const auto crc = arc(body);
  char text[8];
  std::snprintf(text, sizeof text, "+%03X", crc);
  const auto reply = elzab::parse_frame(with_checksum_text(body, text));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, body.substr(2));
}

struct FieldsCase {
  std::string payload;
  std::vector<elzab::TaggedValue> fields;
  std::optional<std::string> code;
  std::optional<std::string> detail;
};

TEST(ElzabFields, SuccessFieldsOrPrinterError) {
  const FieldsCase cases[] = {
      {"", {}, {}, {}},
      {"0", {}, {}, {}},
      {" 0 ", {}, {}, {}},
      {"0\x1D\x1DJ17", {{'J', "17"}}, {}, {}},
      {"\x1DJ17\x1DK\x1D", {{'J', "17"}, {'K', ""}}, {}, {}},
      {"412\x1Dx", {}, "412", "x"},
      {"412\x1D x \x1Dmore", {}, "412", " x "},
      {"412", {}, "412", {}},
      {" 448 \x1D", {}, "448", ""},
  };
  for (const auto& c : cases) {
    const auto fields = elzab::parse_fields(c.payload);
    EXPECT_EQ(fields.fields, c.fields) << c.payload;
    EXPECT_EQ(fields.error_code, c.code) << c.payload;
    EXPECT_EQ(fields.error_detail, c.detail) << c.payload;
  }
}

TEST(ElzabFields, FieldYIsTheFirstYUntrimmed) {
  EXPECT_EQ(elzab::parse_fields("0\x1DY qr1 \x1DYqr2").field_y(), " qr1 ");
  EXPECT_EQ(elzab::parse_fields("0\x1DXqr").field_y(), std::nullopt);
  EXPECT_EQ(elzab::parse_fields("5\x1DYqr").field_y(), std::nullopt);
}

TEST(ElzabLists, SplitAndJoin) {
  EXPECT_EQ(elzab::split_gs(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(elzab::split_gs("a\x1D\x1D"
                            "b\x1D"),
            (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(elzab::split_rs("A23\x1E\x1E"
                            "B\x1E"
                            "C 8 "),
            (std::vector<elzab::TaggedValue>{{'A', "23"}, {'B', ""}, {'C', " 8 "}}));
  EXPECT_TRUE(elzab::split_rs("").empty());
  EXPECT_EQ(elzab::join_subfields(sim::kRs, {{'A', "1"}, {'B', "x"}}), "A1" + kRs + "Bx");
  EXPECT_EQ(elzab::join_subfields(sim::kUs, {{'A', "1"}}), "A1");
  EXPECT_EQ(elzab::join_subfields(sim::kRs, {}), "");
  std::string payload = "RNP";
  elzab::push_field(payload, 'K', "");
  elzab::push_field(payload, 'N', "AAx");
  EXPECT_EQ(payload, "RNP" + kGs + "K" + kGs + "NAAx");
  EXPECT_EQ(elzab::field_text(" \t17\xC2\xA0"), "17");
  EXPECT_EQ(elzab::field_text("a\xFF"), "a\uFFFD");
}

TEST(ElzabLists, HeaderNumbers) {
  const std::vector<std::string_view> parts{"17", " ", "+5", "x", "4294967295", "4294967296", "--1"};
  EXPECT_EQ(*elzab::header_number(parts, 0), 17u);
  EXPECT_EQ(*elzab::header_number(parts, 1), 1u);
  EXPECT_EQ(*elzab::header_number(parts, 2), 5u);
  EXPECT_FALSE(elzab::header_number(parts, 3));
  EXPECT_EQ(*elzab::header_number(parts, 4), 4294967295u);
  EXPECT_FALSE(elzab::header_number(parts, 5));
  EXPECT_FALSE(elzab::header_number(parts, 6));
  EXPECT_EQ(*elzab::header_number(parts, 7), 1u);
}

TEST(ElzabAmounts, CommaAndTwoDigits) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {1234, "12,34"},
      {5, "0,05"},
      {0, "0,00"},
      {-5, "-0,05"},
      {123456, "1234,56"},
      {-100, "-1,00"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368547758,07"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758,08"},
  };
  for (const auto& [grosze, text] : cases) EXPECT_EQ(elzab::format_amount(grosze), text) << grosze;
}

struct ErrorCase {
  std::string code;
  std::optional<std::string> detail;
  FiscalError expected;
};

TEST(ElzabErrors, CodeTable) {
  const ErrorCase cases[] = {
      {"411", {}, FiscalError(ErrorKind::DailyReportRequired)},
      {"416", {}, FiscalError(ErrorKind::DailyReportRequired)},
      {"601", "x", FiscalError(ErrorKind::DailyReportRequired)},
      {"412", {}, {ErrorKind::VatMismatch, "printer error 412"}},
      {"423", {}, {ErrorKind::VatMismatch, "printer error 423"}},
      {"440", "d", {ErrorKind::VatMismatch, "printer error 440"}},
      {"710", {}, FiscalError(ErrorKind::PaperOut)},
      {"711", {}, FiscalError(ErrorKind::PaperOut)},
      {"464", {}, {ErrorKind::TotalsMismatch, "464"}},
      {"464", "abc", {ErrorKind::TotalsMismatch, "464: printer abc"}},
      {"465", "", {ErrorKind::TotalsMismatch, "465: printer "}},
      {"472", {}, {ErrorKind::TotalsMismatch, "472"}},
      {"475", {}, {ErrorKind::TotalsMismatch, "475"}},
      {"450", {}, FiscalError(ErrorKind::ReceiptCancelled)},
      {"709", {}, {ErrorKind::PrinterBusy, "709"}},
      {"733", {}, {ErrorKind::PrinterBusy, "733"}},
      {"469", {}, {ErrorKind::PrinterBusy, "469"}},
      {"483", {}, {ErrorKind::PrinterBusy, "483"}},
      {"448", "x", {ErrorKind::PrinterBusy, "448"}},
      {"65293", {}, {ErrorKind::PrinterBusy, "65293"}},
      {"", {}, {ErrorKind::PrinterError, ""}},
      {"999", {}, {ErrorKind::PrinterError, "999"}},
      {"0412", {}, {ErrorKind::PrinterError, "0412"}},
  };
  for (const auto& c : cases) EXPECT_EQ(elzab::map_printer_error(c.code, c.detail), c.expected) << c.code;
}

TEST(ElzabNames, PaymentFormsAndCodePages) {
  EXPECT_EQ(elzab::payment_name(fiscal::PaymentForm::Cash).name, "GOT\u00D3WKA");
  EXPECT_EQ(elzab::payment_name(fiscal::PaymentForm::Mobile).number, "9");
  EXPECT_EQ(elzab::payment_name(fiscal::PaymentForm::Other).name, "INNA");
  EXPECT_EQ(elzab::payment_name(fiscal::PaymentForm::Other).number, "10");
  EXPECT_EQ(elzab::code_page("MAZOVIA"), fiscal::CodePage::Mazovia);
  EXPECT_EQ(elzab::code_page("cp852 "), fiscal::CodePage::Cp852);
  EXPECT_EQ(elzab::code_page("UTF8"), std::nullopt);
}

// ---- the driver on a scripted link ---------------------------------------------------------

// One request as the scripted printer received it, read here without the driver's parser.
struct Sent {
  std::uint32_t seq = 0;
  std::string payload;
  std::string frame;

  std::string command() const { return payload.substr(0, 3); }
};

using test_support::kReplyWait;
using test_support::quick_waits;
using test_support::ScriptedLink;
const std::string& kClosed = ScriptedLink::kClosed;
// In an answer table: the printer does not answer.
const std::string kSilent = "<silent>";

constexpr std::chrono::nanoseconds kBusyForGood = std::chrono::seconds(1);

Sent read_request(const std::string& frame) {
  EXPECT_GE(frame.size(), 7u);
  EXPECT_EQ(frame.front(), kStx);
  EXPECT_EQ(frame.back(), kEtx);
  const auto body = frame.substr(1, frame.size() - 6);
  EXPECT_EQ(frame.substr(frame.size() - 5, 4), hex4(arc(body)));
  const auto fs = body.find(kFs);
  Sent sent;
  std::from_chars(body.data(), body.data() + fs, sent.seq);
  sent.payload = body.substr(fs + 1);
  sent.frame = frame;
  return sent;
}

// An Elzab printer played by a function: it gets each request, read here, and returns the
// frames it sends back (kClosed among them closes the connection; none is silence).
using PrinterScript = std::function<std::vector<std::string>(const Sent& request)>;

device::DeviceLinkPtr scripted_printer(PrinterScript printer, std::shared_ptr<std::vector<Sent>> sent) {
  return std::make_unique<ScriptedLink>([printer = std::move(printer), sent](std::string_view bytes) {
    const auto request = read_request(std::string(bytes));
    sent->push_back(request);
    return printer(request);
  });
}

// A printer that answers by table: the payload's answers (by the whole payload first, then
// by its command) are used in turn, the last one for every later request. An answer is a
// reply payload, "<SL>" for a busy reply, kClosed, or kSilent.
class Scripted {
 public:
  explicit Scripted(bool network_link = false)
      : driver_(scripted_printer([this](const Sent& r) { return answer(r); }, sent_), network_link,
                quick_waits()) {
    answers_ = {
        {"ySR" + kGs + "R2", {"1"}},  // an older printer: no "ySR"
        {"XTR", {"0" + kGs + "BELZAB D10" + kGs + "D1.0"}},
        {"FNR", {"0" + kGs + "BABC123"}},
        {"FTR", {"0" + kGs + "AA23,00" + kRs + "B8,00"}},
        {"XHR", {"0" + kGs + "wACP1250"}},
        {"YSR", {"0"}},
        {"ySR", {"0"}},
        {"SER", {"0" + kGs + "J16", "0" + kGs + "J17"}},
        {"RNR", {"0" + kGs + "A41"}},
    };
  }

  elzab::ElzabDriver& driver() { return driver_; }
  void set(const std::string& key, std::vector<std::string> answers) {
    answers_[key] = {answers.begin(), answers.end()};
  }
  void online() { set("ySR" + kGs + "R2", {"0"}); }

  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& s : *sent_) out.push_back(s.payload);
    return out;
  }
  const std::vector<Sent>& sent() const { return *sent_; }
  std::size_t count(const std::string& command) const {
    return std::count_if(sent_->begin(), sent_->end(), [&](const Sent& r) { return r.command() == command; });
  }
  // Forgets what was sent so far (after the device information, for example).
  void clear() { sent_->clear(); }

 private:
  std::vector<std::string> answer(const Sent& request) {
    auto found = answers_.find(request.payload);
    if (found == answers_.end()) found = answers_.find(request.command());
    std::string payload = "0";
    if (found != answers_.end()) {
      payload = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
    }
    if (payload == kClosed) return {payload};
    if (payload == kSilent) return {};
    if (payload == "<SL>") return {reply_frame(std::to_string(request.seq) + kGs + "SL", "")};
    if (payload.starts_with("<status ")) {
      return {reply_frame(std::to_string(request.seq) + kGs + payload.substr(8, 2), "")};
    }
    return {sa(request.seq, payload)};
  }

  std::shared_ptr<std::vector<Sent>> sent_ = std::make_shared<std::vector<Sent>>();
  std::map<std::string, std::deque<std::string>> answers_;
  elzab::ElzabDriver driver_;
};

TEST(ElzabDriver, SequenceNumbersStartAtOneAndWrap) {
  Scripted s;
  ASSERT_TRUE(s.driver().request("SER", kReplyWait));
  s.driver().set_seq(999999998);
  ASSERT_TRUE(s.driver().request("SER", kReplyWait));
  ASSERT_TRUE(s.driver().request("SER", kReplyWait));
  ASSERT_TRUE(s.driver().transact("SER", kReplyWait));
  ASSERT_EQ(s.sent().size(), 4u);
  EXPECT_EQ(s.sent()[0].seq, 1u);
  EXPECT_EQ(s.sent()[0].frame, bytes({0x02, 0x31, 0x1C, 0x53, 0x45, 0x52, 0x32, 0x38, 0x33, 0x39, 0x03}));
  EXPECT_EQ(s.sent()[1].seq, 999999999u);
  EXPECT_EQ(s.sent()[2].seq, 1u);
  EXPECT_EQ(s.sent()[3].seq, 2u);
}

TEST(ElzabDriver, UnframeablePayloadIsNotSentButUsesItsNumber) {
  Scripted s;
  const auto too_long = s.driver().request(std::string(957, 'x'), kReplyWait);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), FiscalError(ErrorKind::ProtocolError, "TooLong"));
  const auto illegal = s.driver().request("RNP" + kGs + "N\x03", kReplyWait);
  ASSERT_FALSE(illegal);
  EXPECT_EQ(illegal.error(), FiscalError(ErrorKind::ProtocolError, "IllegalByte"));
  EXPECT_TRUE(s.sent().empty());
  ASSERT_TRUE(s.driver().request(std::string(956, 'x'), kReplyWait));
  ASSERT_EQ(s.sent().size(), 1u);
  EXPECT_EQ(s.sent()[0].seq, 3u);
}

struct ExchangeCase {
  const char* name;
  // The frames the printer sends for the request "SER" with sequence number 5.
  std::function<std::vector<std::string>(const Sent&, int nth)> printer;
  std::optional<std::string> j = {};  // the reply taken, by its field J
  std::optional<FiscalError> error = {};
  std::size_t sends = 1;
  // Runs out only for a printer that stays busy.
  std::chrono::nanoseconds reply_timeout = kReplyWait;
};

void PrintTo(const ExchangeCase& c, std::ostream* out) {
  *out << c.name;
}

class ElzabExchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(ElzabExchange, TakesOnlyTheReplyToItsRequest) {
  const auto& c = GetParam();
  auto sent = std::make_shared<std::vector<Sent>>();
  int nth = 0;
  elzab::ElzabDriver driver(scripted_printer([&](const Sent& r) { return c.printer(r, ++nth); }, sent), false,
                            quick_waits());
  driver.set_seq(4);
  const auto reply = driver.request("SER", c.reply_timeout);
  if (c.error) {
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), *c.error) << c.name;
  } else {
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().text();
    EXPECT_EQ(reply->field('J'), c.j) << c.name;
  }
  if (c.sends) {
    EXPECT_EQ(sent->size(), c.sends) << c.name;
  }
  for (const auto& s : *sent) EXPECT_EQ(s.frame, (*sent)[0].frame) << c.name;  // resent unchanged
}

std::string busy(std::uint32_t seq) {
  return reply_frame(std::to_string(seq) + kGs + "SL", "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElzabExchange,
    testing::Values(
        ExchangeCase{"plain", [](const Sent& r, int) { return std::vector{sa(r.seq, "0" + kGs + "J17")}; },
                     "17"},
        ExchangeCase{"stale and noise first",
                     [](const Sent& r, int) {
                       const std::string damaged = with_checksum_text(
                           "5\x1C"
                           "0\x1DJ1",
                           "0000");
                       return std::vector{"\x01zz" + sa(r.seq - 1, "0" + kGs + "J1") + damaged + "x\x03",
                                          sa(r.seq, "0" + kGs + "J17")};
                     },
                     "17"},
        ExchangeCase{"busy twice",
                     [](const Sent& r, int nth) {
                       return std::vector{nth < 3 ? busy(r.seq) : sa(r.seq, "0" + kGs + "J17")};
                     },
                     "17",
                     {},
                     3},
        ExchangeCase{"busy for good",
                     [](const Sent& r, int) { return std::vector{busy(r.seq)}; },
                     {},
                     FiscalError(ErrorKind::PrinterBusy, "SL"),
                     0,
                     kBusyForGood},
        ExchangeCase{"transmission status",
                     [](const Sent& r, int) {
                       return std::vector{reply_frame(std::to_string(r.seq) + kGs + "XX", "")};
                     },
                     {},
                     FiscalError(ErrorKind::ProtocolError, "transmission status XX")},
        ExchangeCase{"only a wrong checksum",
                     [](const Sent&, int) {
                       return std::vector{
                           with_checksum_text("5\x1C"
                                              "0",
                                              "0000")};
                     },
                     {},
                     FiscalError(ErrorKind::PrinterOffline, "no reply")},
        ExchangeCase{"only a later request reply",
                     [](const Sent& r, int) { return std::vector{sa(r.seq + 1, "0")}; },
                     {},
                     FiscalError(ErrorKind::PrinterOffline, "no reply")},
        ExchangeCase{"silent",
                     [](const Sent&, int) { return std::vector<std::string>{}; },
                     {},
                     FiscalError(ErrorKind::PrinterOffline, "no reply")},
        ExchangeCase{"closed",
                     [](const Sent&, int) { return std::vector{kClosed}; },
                     {},
                     FiscalError(ErrorKind::PrinterOffline, "printer closed the connection")},
        ExchangeCase{"printer error with detail",
                     [](const Sent& r, int) { return std::vector{sa(r.seq, "464" + kGs + "abc")}; },
                     {},
                     FiscalError(ErrorKind::TotalsMismatch, "464: printer abc")}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(ElzabDriver, BusyRetriesLastAtLeastTheReplyTimeout) {
  auto sent = std::make_shared<std::vector<Sent>>();
  auto waits = quick_waits();
  waits.busy_window = 1ms;
  elzab::ElzabDriver driver(scripted_printer([](const Sent& r) { return std::vector{busy(r.seq)}; }, sent),
                            false, waits);
  const auto start = std::chrono::steady_clock::now();
  const auto reply = driver.transact("SER", kBusyForGood);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), FiscalError(ErrorKind::PrinterBusy, "SL"));
  // Functional, not a speed check: the retries went on past the short busy window.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBusyForGood);
  EXPECT_GT(sent->size(), 1u);
}

TEST(ElzabDriver, TransactReturnsPrinterErrorsAsData) {
  Scripted s;
  s.set("SER", {"412" + kGs + "x"});
  const auto reply = s.driver().transact("SER", kReplyWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error_code, "412");
  EXPECT_EQ(reply->error_detail, "x");
  const auto mapped = s.driver().request("SER", kReplyWait);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error(), FiscalError(ErrorKind::VatMismatch, "printer error 412"));
}

// ---- device information, status, counters -------------------------------------------------

const std::vector<std::string> kInfoPayloads{"ySR" + kGs + "R2", "XTR", "FNR", "FTR", "XHR" + kGs + "w"};

TEST(ElzabDeviceInfo, ReadsOnceAndCaches) {
  Scripted s;
  s.set("FTR", {"0" + kGs + "AA23,00" + kRs + "B 8,00" + kRs + "Z5" + kRs + "A 22,00 "});
  const auto info = s.driver().elzab_info();
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(s.payloads(), kInfoPayloads);
  EXPECT_EQ(info->device_name, "ELZAB D10");
  EXPECT_EQ(info->firmware_version, "1.0");
  EXPECT_EQ(info->unique_no, "ABC123");
  EXPECT_EQ(info->rates, (fiscal::RateTexts{"22,00", "8,00", "", "", "", "", ""}));
  EXPECT_FALSE(info->online);
  EXPECT_EQ(info->code_page, fiscal::CodePage::Cp1250);
  ASSERT_TRUE(s.driver().device_info());
  EXPECT_EQ(s.sent().size(), kInfoPayloads.size());
}

TEST(ElzabDeviceInfo, CodePageAndOnlineFromTheirReplies) {
  struct Case {
    std::string xhr;
    fiscal::CodePage page;
  };
  const Case cases[] = {
      {"0" + kGs + "wAMAZOVIA", fiscal::CodePage::Mazovia},
      {"0" + kGs + "wB1" + kRs + "Acp852 ", fiscal::CodePage::Cp852},
      {"0" + kGs + "wAUTF8", fiscal::CodePage::Cp1250},
      {"0" + kGs + "wB1", fiscal::CodePage::Cp1250},
      {"0", fiscal::CodePage::Cp1250},
      {"5" + kGs + "wAMAZOVIA", fiscal::CodePage::Cp1250},
  };
  for (const auto& c : cases) {
    Scripted s;
    s.online();
    s.set("XHR", {c.xhr});
    const auto info = s.driver().elzab_info();
    ASSERT_TRUE(info) << c.xhr;
    EXPECT_EQ(info->code_page, c.page) << c.xhr;
    EXPECT_TRUE(info->online);
  }
}

TEST(ElzabDeviceInfo, AFailureLeavesNothingCached) {
  Scripted s;
  s.set("FNR", {"999", "0" + kGs + "BABC123"});
  const auto failed = s.driver().device_info();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), FiscalError(ErrorKind::PrinterError, "999"));
  ASSERT_TRUE(s.driver().device_info());
  EXPECT_EQ(s.sent().size(), 3u + kInfoPayloads.size());
}

struct StatusCase {
  const char* name;
  bool online;
  std::vector<std::string> words;  // S field values
  fiscal::PrinterStatus expected;
};

std::string status_reply(const std::vector<std::string>& words) {
  std::string payload = "0";
  for (const auto& w : words) payload += kGs + "S" + w;
  return payload;
}

std::string word(const std::string& key, const std::string& value) {
  return "A" + key + kRs + "B" + value;
}

TEST(ElzabStatus, FlagsFromTheStatusWords) {
  const StatusCase cases[] = {
      {"older, receipt open", false, {word("4", "100")}, {true, false, false, false}},
      {"older, all", false, {word("4", "900"), word("3", "80000"), word("2", "2")}, {true, true, true, true}},
      {"current, bit 68", true, {word("2", "1" + std::string(17, '0'))}, {true, false, false, false}},
      {"current, bits 71 and 115",
       true,
       {word("2", "8" + std::string(10, '0') + "8" + std::string(17, '0'))},
       {false, true, true, false}},
      {"current, paper", true, {word("3", " +2 ")}, {false, false, false, true}},
      {"current, lower case", true, {word("2", "a" + std::string(28, '0'))}, {false, false, true, false}},
      {"no words", true, {}, {}},
      {"not hexadecimal", true, {word("2", "zz"), word("3", "2x")}, {}},
      {"later word counts", true, {word("3", "2"), word("3", "0")}, {}},
      {"beyond 128 bits", true, {word("3", "1" + std::string(31, '0') + "2")}, {}},
      {"leading zeros fit", true, {word("3", std::string(40, '0') + "2")}, {false, false, false, true}},
      {"other layout's key", true, {word("4", "100")}, {}},
  };
  for (const auto& c : cases) {
    Scripted s;
    if (c.online) s.online();
    s.set(c.online ? "ySR" : "YSR", {status_reply(c.words)});
    const auto status = s.driver().status();
    ASSERT_TRUE(status) << c.name << ": " << status.error().text();
    EXPECT_EQ(*status, c.expected) << c.name;
    EXPECT_EQ(s.payloads().back(), c.online ? "ySR" : "YSR") << c.name;
  }
}

TEST(ElzabCounters, DecimalOrProtocolError) {
  // The value of the counter's tag; none: the reply has no such tag.
  const std::pair<std::optional<std::string>, std::optional<std::uint32_t>> cases[] = {
      {" 17 ", 17u},
      {"+17", 17u},
      {std::nullopt, std::nullopt},
      {"-1", std::nullopt},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"1 7", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    Scripted s;
    s.set("SER", {value ? "0" + kGs + "J" + *value : "0" + kGs + "A5"});
    s.set("RNR", {value ? "0" + kGs + "A" + *value : "0" + kGs + "J5"});
    const auto receipt = s.driver().receipt_number();
    const auto report = s.driver().report_number();
    const auto name = value.value_or("(none)");
    if (expected) {
      ASSERT_TRUE(receipt && report) << name;
      EXPECT_EQ(*receipt, *expected);
      EXPECT_EQ(*report, *expected);
    } else {
      ASSERT_FALSE(receipt) << name;
      EXPECT_EQ(receipt.error(), FiscalError(ErrorKind::ProtocolError, "receipt number"));
      ASSERT_FALSE(report) << name;
      EXPECT_EQ(report.error(), FiscalError(ErrorKind::ProtocolError, "report number"));
    }
  }
}

// ---- daily report and non-fiscal printouts ------------------------------------------------

TEST(ElzabDailyReport, RefusedWhileAReceiptIsOpen) {
  Scripted s;
  s.set("YSR", {status_reply({word("4", "100")})});
  const auto report = s.driver().daily_report(1s);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), FiscalError(ErrorKind::PrinterBusy, "448"));
  EXPECT_EQ(s.count("RRP"), 0);
}

TEST(ElzabDailyReport, ReturnsTheNumberReadBeforeOnceItGrows) {
  Scripted s;
  s.set("RNR", {"0" + kGs + "A41", "0" + kGs + "A41", "0" + kGs + "A41", "0" + kGs + "A42"});
  const auto report = s.driver().daily_report(10s);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, 41u);
  const auto payloads = s.payloads();
  const std::vector<std::string> tail(payloads.end() - 5, payloads.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"RNR", "RRP" + kGs + "I1" + kGs + "J1", "RNR", "RNR", "RNR"}));
}

TEST(ElzabDailyReport, GivesUpAtTheJobDeadline) {
  Scripted s;
  const auto report = s.driver().daily_report(20ms);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), FiscalError(ErrorKind::PrinterOffline, "daily report not finished in time"));
  // The number before the report, and at least one poll after it; how many more fit in the
  // wait depends on the machine.
  EXPECT_GE(s.count("RNR"), 2);
}

TEST(ElzabNonfiscal, LinesCutBlankAndEncoded) {
  Scripted s;
  s.set("XHR", {"0" + kGs + "wAMAZOVIA"});
  const std::string seventy = std::string(60, 'x') + "\u0141\u00F3d\u017A" + std::string(6, 'y');
  ASSERT_TRUE(s.driver().print_nonfiscal({"Total", "", " \t", seventy}));
  const auto payloads = s.payloads();
  const std::vector<std::string> printout(payloads.begin() + 5, payloads.end());
  EXPECT_EQ(printout,
            (std::vector<std::string>{
                "RNP" + kGs + "K", "RNP" + kGs + "NAATotal", "RNP" + kGs + "NAA ", "RNP" + kGs + "NAA ",
                "RNP" + kGs + "NAA" + std::string(60, 'x') + "\x9C\xA2\x64\xA6", "RNP" + kGs + "M"}));
}

TEST(ElzabNonfiscal, OpenPrintoutIsClosedOnceBeforeStarting) {
  Scripted s;
  s.set("RNP" + kGs + "K", {"448", "0"});
  ASSERT_TRUE(s.driver().print_nonfiscal({}));
  const auto payloads = s.payloads();
  EXPECT_EQ(
      std::vector<std::string>(payloads.begin() + 5, payloads.end()),
      (std::vector<std::string>{"RNP" + kGs + "K", "RNP" + kGs + "M", "RNP" + kGs + "K", "RNP" + kGs + "M"}));

  Scripted twice;
  twice.set("RNP" + kGs + "K", {"448"});
  const auto refused = twice.driver().print_nonfiscal({"a"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FiscalError(ErrorKind::PrinterBusy, "448"));
  EXPECT_EQ(twice.payloads().back(), "RNP" + kGs + "K");
}

TEST(ElzabNonfiscal, AFailedLineClosesThePrintout) {
  Scripted s;
  s.set("RNP" + kGs + "NAAb", {"710"});
  const auto printed = s.driver().print_nonfiscal({"a", "b", "c"});
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), FiscalError(ErrorKind::PaperOut));
  EXPECT_EQ(s.payloads().back(), "RNP" + kGs + "M");
  EXPECT_EQ(s.payloads().size(), 5u + 4u);
}

// ---- receipts ------------------------------------------------------------------------------

fiscal::Line line(std::string name, std::string quantity, std::int64_t price, std::int64_t gross,
                  std::int64_t discount, std::string letter) {
  return {std::move(name), std::move(quantity), price, gross, discount, gross - discount, std::move(letter)};
}

fiscal::Job chleb_job() {
  fiscal::Job job;
  job.action = fiscal::JobAction::Receipt;
  job.receipt =
      fiscal::Receipt{{line("Chleb", "2", 350, 700, 0, "A")}, 700, {{"card", 700}}, 0, std::nullopt};
  job.rates = {{"A", "23%"}, {"B", "8"}};
  return job;
}

std::string rb() {
  return "LCL" + kGs + "RB";
}

TEST(ElzabReceipt, PrintsOnAnOlderPrinter) {
  Scripted s;
  const auto job = chleb_job();
  const auto printed = s.driver().print_receipt(*job.receipt, job);
  ASSERT_TRUE(printed) << printed.error().text();
  EXPECT_EQ(*printed, (fiscal::PrintedReceipt{"ABC123", std::nullopt, 17, false}));
  EXPECT_EQ(s.driver().progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{16}));
  auto expected = kInfoPayloads;
  for (const std::string p : {"YSR", "SER", "LOR"}) expected.push_back(p);
  expected.push_back("LIT" + kGs + "GAChleb" + kRs + "BA" + kRs + "C2" + kRs + "D3,50" + kRs + "E7,00");
  expected.push_back("LBP" + kGs + "KA1" + kRs + "BKARTA" + kRs + "C7,00");
  expected.push_back("LCL" + kGs + "RA7,00");
  expected.push_back("SER");
  EXPECT_EQ(s.payloads(), expected);
}

TEST(ElzabReceipt, OnlinePrinterGetsFormNumbersAndGivesItsQr) {
  for (const bool qr : {true, false}) {
    Scripted s;
    s.online();
    s.set("LQR", {qr ? "0" + kGs + "Yhttps://e.example/17" : "7"});
    const auto job = chleb_job();
    const auto printed = s.driver().print_receipt(*job.receipt, job);
    ASSERT_TRUE(printed) << printed.error().text();
    EXPECT_EQ(printed->qr, qr ? std::optional<std::string>("https://e.example/17") : std::nullopt);
    const auto payloads = s.payloads();
    EXPECT_EQ(payloads[5], "ySR");
    EXPECT_EQ(payloads[payloads.size() - 4],
              "LBP" + kGs + "KA1" + kRs + "BKARTA" + kRs + "C7,00" + kRs + "X2");
    EXPECT_EQ(payloads[payloads.size() - 2], "SER");
    EXPECT_EQ(payloads.back(), "LQR");
  }
}

TEST(ElzabReceipt, ItemsPaymentsChangeBuyerAndCashier) {
  Scripted s;
  s.set("XHR", {"0" + kGs + "wAMAZOVIA"});
  auto job = chleb_job();
  job.receipt->lines = {line("Mas\u0142o", "1.500", 400, 600, 50, "B"), line("Chleb", "1", 100, 100, 0, "A")};
  job.receipt->total = 650;
  job.receipt->payments = {{"cash", 500}, {"gift", 450}};
  job.receipt->change = 300;
  job.receipt->buyer_nip = "1234567890";
  job.cashier = "  " + std::string(30, 'k') + " ";
  const auto printed = s.driver().print_receipt(*job.receipt, job);
  ASSERT_TRUE(printed) << printed.error().text();
  EXPECT_TRUE(printed->buyer_nip);
  const auto payloads = s.payloads();
  const std::vector<std::string> receipt(payloads.begin() + 7, payloads.end());
  EXPECT_EQ(receipt, (std::vector<std::string>{
                         "YOW" + kGs + "K" + std::string(19, 'k') + kGs + "G1",
                         "LOR",
                         "LNP" + kGs + "A1234567890",
                         "LIT" + kGs + "GAMas\x92o" + kRs + "BB" + kRs + "C1,5" + kRs + "D4,00" + kRs +
                             "E6,00" + kRs + "IA1" + kUs + "B0,50",
                         "LIT" + kGs + "GAChleb" + kRs + "BA" + kRs + "C1" + kRs + "D1,00" + kRs + "E1,00",
                         "LBP" + kGs + "KA1" + kRs + "BGOT\xA3WKA" + kRs + "C8,00",
                         "LBP" + kGs + "KA2" + kRs + "BINNA" + kRs + "C4,50",
                         "LBP" + kGs + "KA3" + kRs + "BRESZTA" + kRs + "C3,00" + kRs + "D0",
                         "LCL" + kGs + "RA6,50",
                         "SER",
                     }));
}

TEST(ElzabReceipt, BlankCashierSendsNoLogin) {
  Scripted s;
  auto job = chleb_job();
  job.cashier = " \t ";
  ASSERT_TRUE(s.driver().print_receipt(*job.receipt, job));
  EXPECT_EQ(s.count("YOW"), 0);
}

TEST(ElzabReceipt, CashierRefusalDoesNotMatter) {
  Scripted s;
  s.set("YOW", {"999"});
  auto job = chleb_job();
  job.cashier = "Anna";
  ASSERT_TRUE(s.driver().print_receipt(*job.receipt, job));
}

struct RefusedCase {
  const char* name;
  std::function<void(fiscal::Job&)> change;
  FiscalError error;
};

TEST(ElzabReceipt, PageFaultsAreRefusedBeforeTheStatusQuery) {
  const RefusedCase cases[] = {
      {"lines short of the total",
       [](fiscal::Job& j) { j.receipt->total = 710; },
       {ErrorKind::TotalsMismatch, "receipt lines"}},
      {"no lines",
       [](fiscal::Job& j) { j.receipt->lines.clear(), j.receipt->total = 0; },
       {ErrorKind::TotalsMismatch, "receipt lines"}},
      {"lines overflow",
       [](fiscal::Job& j) {
         j.receipt->lines = {line("a", "1", 1, std::numeric_limits<std::int64_t>::max(), 0, "A"),
                             line("b", "1", 1, 2, 0, "A")};
         j.receipt->total = std::numeric_limits<std::int64_t>::min() + 1;
       },
       {ErrorKind::TotalsMismatch, "receipt lines"}},
      {"payments overflow",
       [](fiscal::Job& j) {
         j.receipt->payments = {{"cash", std::numeric_limits<std::int64_t>::max()}};
         j.receipt->change = 1;
       },
       {ErrorKind::TotalsMismatch, "receipt lines"}},
      {"bad quantity",
       [](fiscal::Job& j) { j.receipt->lines[0].quantity = "1.2.3"; },
       {ErrorKind::TotalsMismatch, "quantity 1.2.3"}},
      {"rate not set up",
       [](fiscal::Job& j) { j.rates.erase("A"); },
       {ErrorKind::VatMismatch, "letter A is not set up in Rorirevi"}},
  };
  for (const auto& c : cases) {
    Scripted s;
    auto job = chleb_job();
    c.change(job);
    const auto printed = s.driver().print_receipt(*job.receipt, job);
    ASSERT_FALSE(printed) << c.name;
    EXPECT_EQ(printed.error(), c.error) << c.name;
    EXPECT_FALSE(s.driver().progress().mark) << c.name;
    EXPECT_EQ(s.count("YSR") + s.count("LOR"), 0u) << c.name;
  }
}

TEST(ElzabReceipt, RatesAreReadAgainAfterAMismatch) {
  Scripted s;
  s.set("FTR", {"0" + kGs + "AA22,00", "0" + kGs + "AA23,00"});
  const auto job = chleb_job();
  ASSERT_TRUE(s.driver().print_receipt(*job.receipt, job));
  EXPECT_EQ(s.count("FTR"), 2);
  EXPECT_EQ(s.driver().device_info()->rates[0], "23,00");

  Scripted still;
  still.set("FTR", {"0" + kGs + "AA22,00"});
  const auto refused = still.driver().print_receipt(*job.receipt, job);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FiscalError(ErrorKind::VatMismatch, "letter A: printer 22,00, Rorirevi 23%"));
}

struct PrinterStateCase {
  const char* name;
  std::string status;
  std::optional<FiscalError> error;
  std::vector<std::string> after_status;  // the payloads after "YSR", up to "LOR"
};

TEST(ElzabReceipt, PrinterStateBeforeOpening) {
  const PrinterStateCase cases[] = {
      {"report due",
       status_reply({word("3", "80000"), word("4", "100")}),
       FiscalError(ErrorKind::DailyReportRequired),
       {}},
      {"paper out", status_reply({word("2", "2")}), FiscalError(ErrorKind::PaperOut), {}},
      {"receipt left open", status_reply({word("4", "100")}), std::nullopt, {rb(), "SER", "LOR"}},
  };
  for (const auto& c : cases) {
    Scripted s;
    s.set("YSR", {c.status});
    const auto job = chleb_job();
    const auto printed = s.driver().print_receipt(*job.receipt, job);
    EXPECT_EQ(printed.has_error(), c.error.has_value()) << c.name;
    if (c.error) {
      EXPECT_EQ(printed.error(), *c.error) << c.name;
    }
    const auto payloads = s.payloads();
    const std::vector<std::string> after(payloads.begin() + 6,
                                         payloads.begin() + std::min<std::size_t>(payloads.size(), 9));
    EXPECT_EQ(after, c.after_status) << c.name;
  }
}

TEST(ElzabReceipt, BusyOpeningClosesAPrintoutFirst) {
  Scripted s;
  s.set("LOR", {"448", "0"});
  const auto job = chleb_job();
  ASSERT_TRUE(s.driver().print_receipt(*job.receipt, job));
  const auto payloads = s.payloads();
  EXPECT_EQ(std::vector<std::string>(payloads.begin() + 7, payloads.begin() + 10),
            (std::vector<std::string>{"LOR", "RNP" + kGs + "M", "LOR"}));
}

struct FailureCase {
  const char* name;
  std::string key;     // the request that fails
  std::string answer;  // its reply payload, or kClosed
  FiscalError error;
  bool cancelled;  // "LCL" R = "B" follows
};

TEST(ElzabReceipt, FailuresInsideTheReceipt) {
  const FailureCase cases[] = {
      {"link lost at an item",
       "LIT",
       kClosed,
       {ErrorKind::PrinterOffline, "printer closed the connection"},
       false},
      {"cancelled by the printer", "LBP", "450", FiscalError(ErrorKind::ReceiptCancelled), false},
      {"paper out at a payment", "LBP", "710", FiscalError(ErrorKind::PaperOut), false},
      {"totals refused", "LBP", "464", {ErrorKind::TotalsMismatch, "464"}, true},
      {"rate refused", "LIT", "412", {ErrorKind::VatMismatch, "printer error 412"}, true},
      {"closing refused", "LCL" + kGs + "RA7,00", "464", {ErrorKind::TotalsMismatch, "464"}, false},
      {"opening refused", "LOR", "999", {ErrorKind::PrinterError, "999"}, false},
  };
  for (const auto& c : cases) {
    Scripted s;
    s.set(c.key, {c.answer});
    const auto job = chleb_job();
    const auto printed = s.driver().print_receipt(*job.receipt, job);
    ASSERT_FALSE(printed) << c.name;
    EXPECT_EQ(printed.error(), c.error) << c.name;
    EXPECT_EQ(s.driver().progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{16})) << c.name;
    EXPECT_EQ(s.payloads().back() == rb(), c.cancelled) << c.name;
  }
}

struct CheckCase {
  const char* name;
  std::uint32_t before;
  std::string number;
  std::string status;  // YSR reply
  bool network;
  std::optional<std::uint32_t> printed;
  std::optional<FiscalError> error;
  bool cancels = false;
};

// An older printer's status word "4" with neither a receipt open nor the last one cancelled.
const std::string kAllClear = status_reply({word("4", "0")});

TEST(ElzabCheck, SettlesTheMarkedReceipt) {
  const CheckCase cases[] = {
      {"nothing since, open", 16, "16", status_reply({word("4", "100")}), false, {}, {}, true},
      {"nothing since", 16, "16", kAllClear, true, {}, {}, false},
      {"one more on a serial link", 16, "17", kAllClear, false, 17u, {}},
      {"one more on a shared printer",
       16,
       "17",
       kAllClear,
       true,
       {},
       FiscalError(ErrorKind::ParagonUncertain, "printer 17, before 16, shared printer")},
      {"three more, last cancelled",
       16,
       "19",
       status_reply({word("4", "800")}),
       false,
       {},
       FiscalError(ErrorKind::ParagonUncertain, "printer 19, before 16, last cancelled")},
      {"one more but open and cancelled",
       16,
       "17",
       status_reply({word("4", "900")}),
       true,
       {},
       FiscalError(ErrorKind::ParagonUncertain,
                   "printer 17, before 16, shared printer, receipt open, last cancelled")},
      {"no wrap-around",
       4294967295u,
       "0",
       kAllClear,
       false,
       {},
       FiscalError(ErrorKind::ParagonUncertain, "printer 0, before 4294967295")},
      {"fewer than before",
       16,
       "15",
       kAllClear,
       false,
       {},
       FiscalError(ErrorKind::ParagonUncertain, "printer 15, before 16")},
      // A status that does not show the receipt's state tells neither printed nor not printed.
      {"nothing since, no status word",
       16,
       "16",
       "0",
       false,
       {},
       FiscalError(ErrorKind::ParagonUncertain, "printer 16, before 16, status unreadable")},
      {"one more, no status word",
       16,
       "17",
       "0",
       false,
       {},
       FiscalError(ErrorKind::ParagonUncertain, "printer 17, before 16, status unreadable")},
      {"nothing since, unreadable status word",
       16,
       "16",
       status_reply({word("4", "zz")}),
       false,
       {},
       FiscalError(ErrorKind::ParagonUncertain, "printer 16, before 16, status unreadable")},
  };
  for (const auto& c : cases) {
    Scripted s(c.network);
    s.set("SER", {"0" + kGs + "J" + c.number});
    s.set("YSR", {c.status});
    const auto checked = s.driver().check_last_receipt(fiscal::CounterMark{c.before}, "order-1");
    if (c.error) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(checked) << c.name << ": " << checked.error().text();
      if (c.printed) {
        ASSERT_TRUE(*checked) << c.name;
        EXPECT_EQ(**checked, (fiscal::PrintedReceipt{"ABC123", std::nullopt, *c.printed, false})) << c.name;
      } else {
        EXPECT_FALSE(*checked) << c.name;
      }
    }
    const auto payloads = s.payloads();
    EXPECT_EQ(payloads.back() == rb(), c.cancels) << c.name;
  }
}

TEST(ElzabCheck, PrintedReceiptOnAnOnlinePrinterCarriesItsQr) {
  Scripted s;
  s.online();
  s.set("ySR", {status_reply({word("2", "0")})});
  s.set("SER", {"0" + kGs + "J17"});
  s.set("LQR", {"0" + kGs + "Yqr17"});
  const auto checked = s.driver().check_last_receipt(fiscal::CounterMark{16}, std::nullopt);
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->qr, "qr17");
  EXPECT_EQ(s.payloads().back(), "LQR");
}

}  // namespace
