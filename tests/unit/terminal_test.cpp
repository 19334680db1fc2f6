#include "bridge/terminal.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/message_limits.hpp"
#include "bridge/server/jobs.hpp"
#include "support/case_names.hpp"
#include "support/many_values.hpp"

namespace {

using nlohmann::json;
using terminal::NeedMore;
using terminal::Split;
using terminal::SplitError;
using terminal::TerminalFraming;
using Bytes = std::vector<std::uint8_t>;

// `head` padded with "A" to `total` bytes, then `tail`.
Bytes with_filler(Bytes head, std::size_t total, const Bytes& tail = {}) {
  head.resize(total, 0x41);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// --- is_private_address ------------------------------------------------------------------------

struct AddressCase {
  const char* address;
  bool is_private;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.address;
}

class PrivateAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(PrivateAddress, AllowsOnlyLoopbackPrivateAndLinkLocal) {
  const auto& c = GetParam();
  EXPECT_EQ(terminal::is_private_address(boost::asio::ip::make_address(c.address)), c.is_private)
      << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PrivateAddress,
    testing::Values(
        AddressCase{"10.0.0.0", true}, AddressCase{"10.255.255.255", true}, AddressCase{"127.0.0.1", true},
        AddressCase{"127.255.0.9", true}, AddressCase{"169.254.1.1", true}, AddressCase{"169.253.1.1", false},
        AddressCase{"169.255.1.1", false}, AddressCase{"172.16.0.0", true},
        AddressCase{"172.31.255.255", true}, AddressCase{"172.15.255.255", false},
        AddressCase{"172.32.0.1", false}, AddressCase{"192.168.1.1", true}, AddressCase{"192.169.0.1", false},
        AddressCase{"11.0.0.1", false}, AddressCase{"0.0.0.0", false}, AddressCase{"100.64.0.1", false},
        AddressCase{"8.8.8.8", false}, AddressCase{"255.255.255.255", false}, AddressCase{"::1", true},
        AddressCase{"::", false}, AddressCase{"::2", false}, AddressCase{"fc00::1", true},
        AddressCase{"fd00::1", true}, AddressCase{"fdff:ffff::1", true}, AddressCase{"fe00::1", false},
        AddressCase{"fe80::1", true}, AddressCase{"febf::1", true}, AddressCase{"fec0::1", false},
        AddressCase{"::ffff:10.0.0.1", false}, AddressCase{"::ffff:127.0.0.1", false},
        AddressCase{"2001:db8::1", false}),
    [](const auto& info) { return test_support::address_case_name(info.param.address); });

// --- split_frame -------------------------------------------------------------------------------

struct SplitCase {
  const char* name;
  TerminalFraming framing;
  Bytes buffer;
  Split expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class SplitFrame : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitFrame, FindsTheFirstFrame) {
  const auto& c = GetParam();
  EXPECT_EQ(terminal::split_frame(c.buffer, c.framing), c.expected);
}

constexpr auto zvt = TerminalFraming::zvt;
constexpr auto ecreft = TerminalFraming::ecreft;
constexpr auto len4 = TerminalFraming::len4;
constexpr auto stx = TerminalFraming::stx;
constexpr auto raw = TerminalFraming::raw;

Split frame(std::size_t n) {
  return n;
}

const SplitCase split_cases[] = {
    {"zvt_empty", zvt, {}, NeedMore{}},
    {"zvt_two_bytes", zvt, {0x80, 0x00}, NeedMore{}},
    {"zvt_no_data", zvt, {0x80, 0x00, 0x00}, frame(3)},
    {"zvt_short_data", zvt, {0x06, 0x01, 0x02, 0xAA}, NeedMore{}},
    {"zvt_short_with_next", zvt, {0x06, 0x01, 0x02, 0xAA, 0xBB, 0x80}, frame(5)},
    {"zvt_extended_header_incomplete", zvt, {0x06, 0x0F, 0xFF, 0x03}, NeedMore{}},
    {"zvt_extended_data_incomplete", zvt, {0x06, 0x0F, 0xFF, 0x03, 0x00, 1, 2}, NeedMore{}},
    {"zvt_extended", zvt, {0x06, 0x0F, 0xFF, 0x03, 0x00, 1, 2, 3}, frame(8)},
    {"zvt_extended_little_endian", zvt, with_filler({0x06, 0x0F, 0xFF, 0x00, 0x01}, 5 + 256 + 2),
     frame(5 + 256)},
    {"ecreft_empty", ecreft, {}, NeedMore{}},
    {"ecreft_ack", ecreft, {0x06, 0x02, 0x41, 0x03, 0x7F}, frame(1)},
    {"ecreft_nak", ecreft, {0x15}, frame(1)},
    {"ecreft_stx_alone", ecreft, {0x02}, NeedMore{}},
    {"ecreft_data", ecreft, {0x02, 0x41, 0x03, 0x7F}, frame(4)},
    {"ecreft_check_byte_missing", ecreft, {0x02, 0x41, 0x03}, NeedMore{}},
    {"ecreft_empty_data", ecreft, {0x02, 0x03, 0x00, 0x06}, frame(3)},
    {"ecreft_no_etx", ecreft, {0x02, 0x41, 0x42}, NeedMore{}},
    {"ecreft_garbage", ecreft, {0x41, 0x02, 0x03, 0x00}, SplitError::Garbage},
    {"ecreft_etx_first_is_garbage", ecreft, {0x03}, SplitError::Garbage},
    {"ecreft_unended_at_limit", ecreft, with_filler({0x02}, 100'000), NeedMore{}},
    {"ecreft_unended_over_limit", ecreft, with_filler({0x02}, 100'001), SplitError::TooLong},
    {"ecreft_long_frame_waits_for_check_byte", ecreft, with_filler({0x02}, 100'002, {0x03}), NeedMore{}},
    {"len4_empty", len4, {}, NeedMore{}},
    {"len4_header_incomplete", len4, {0x00, 0x00, 0x00}, NeedMore{}},
    {"len4_zero_length", len4, {0x00, 0x00, 0x00, 0x00, 0x09}, frame(4)},
    {"len4_data", len4, {0x00, 0x00, 0x00, 0x02, 0x41, 0x42, 0x43}, frame(6)},
    {"len4_data_incomplete", len4, {0x00, 0x00, 0x00, 0x02, 0x41}, NeedMore{}},
    {"len4_big_endian", len4, with_filler({0x00, 0x00, 0x01, 0x00}, 4 + 256), frame(4 + 256)},
    {"len4_at_limit", len4, {0x00, 0x0F, 0x42, 0x40}, NeedMore{}},
    {"len4_over_limit", len4, {0x00, 0x0F, 0x42, 0x41}, SplitError::TooLong},
    {"len4_huge", len4, {0xFF, 0xFF, 0xFF, 0xFF}, SplitError::TooLong},
    {"stx_empty", stx, {}, NeedMore{}},
    {"stx_alone", stx, {0x02}, NeedMore{}},
    {"stx_frame", stx, {0x02, 0x41, 0x03}, frame(3)},
    {"stx_frame_with_next", stx, {0x02, 0x03, 0x02, 0x41, 0x03}, frame(2)},
    {"stx_no_etx", stx, {0x02, 0x41}, NeedMore{}},
    {"stx_garbage", stx, {0x41, 0x02, 0x03}, SplitError::Garbage},
    {"stx_unended_at_limit", stx, with_filler({0x02}, 100'000), NeedMore{}},
    {"stx_unended_over_limit", stx, with_filler({0x02}, 100'001), SplitError::TooLong},
    {"stx_long_frame", stx, with_filler({0x02}, 100'050, {0x03}), frame(100'051)},
    {"raw_empty", raw, {}, NeedMore{}},
    {"raw_everything", raw, {0x00, 0x02, 0xFF, 0x03, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}, frame(10)},
};

INSTANTIATE_TEST_SUITE_P(Framings, SplitFrame, testing::ValuesIn(split_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitFrame, ErrorCodes) {
  EXPECT_EQ(terminal::frame_error_code(SplitError::Garbage), "frame_garbage");
  EXPECT_EQ(terminal::frame_error_code(SplitError::TooLong), "frame_too_long");
}

// --- timeout_from_ms ---------------------------------------------------------------------------

struct TimeoutCase {
  const char* name;
  const char* request;
  long long expected_ms;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
  *os << c.request;
}

class TimeoutFromMs : public testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutFromMs, TakesNonNegativeIntegersUpToTheCap) {
  const auto& c = GetParam();
  EXPECT_EQ(terminal::timeout_from_ms(json::parse(c.request), std::chrono::milliseconds(10'000)).count(),
            c.expected_ms)
      << c.request;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TimeoutFromMs,
    testing::Values(TimeoutCase{"absent", R"({})", 10'000}, TimeoutCase{"zero", R"({"timeout_ms":0})", 0},
                    TimeoutCase{"quarter_second", R"({"timeout_ms":250})", 250},
                    TimeoutCase{"at_the_cap", R"({"timeout_ms":300000})", 300'000},
                    TimeoutCase{"just_above_the_cap", R"({"timeout_ms":300001})", 300'000},
                    TimeoutCase{"far_above_the_cap", R"({"timeout_ms":500000})", 300'000},
                    TimeoutCase{"largest_u64", R"({"timeout_ms":18446744073709551615})", 300'000},
                    TimeoutCase{"string", R"({"timeout_ms":"250"})", 10'000},
                    TimeoutCase{"negative", R"({"timeout_ms":-1})", 10'000},
                    TimeoutCase{"fraction", R"({"timeout_ms":2.5})", 10'000},
                    TimeoutCase{"exponent", R"({"timeout_ms":1e3})", 10'000},
                    TimeoutCase{"null", R"({"timeout_ms":null})", 10'000},
                    TimeoutCase{"array_request", R"([250])", 10'000},
                    TimeoutCase{"null_request", R"(null)", 10'000}),
    [](const auto& info) { return std::string(info.param.name); });

// --- terminal_request --------------------------------------------------------------------------

struct RequestCase {
  const char* name;
  const char* text;
  std::optional<json> expected;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.text;
}

class TerminalRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(TerminalRequest, RoutesOnlyTerminalObjects) {
  const auto& c = GetParam();
  EXPECT_EQ(terminal::terminal_request(c.text), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalRequest,
    testing::Values(RequestCase{"object_body", R"({"type":"terminal","terminal":{"action":"close"}})",
                                json{{"action", "close"}}},
                    RequestCase{"array_body_before_type", R"({"terminal":[1,2],"type":"terminal"})",
                                json::array({1, 2})},
                    RequestCase{"body_missing", R"({"type":"terminal"})", json(nullptr)},
                    RequestCase{"body_null", R"({"type":"terminal","terminal":null})", json(nullptr)},
                    RequestCase{"type_in_other_case", R"({"type":"Terminal","terminal":{}})", std::nullopt},
                    RequestCase{"type_in_an_array", R"({"type":["terminal"]})", std::nullopt},
                    RequestCase{"other_type", R"({"type":"print","terminal":{}})", std::nullopt},
                    RequestCase{"type_missing", R"({"terminal":{}})", std::nullopt},
                    RequestCase{"array_message", R"(["terminal"])", std::nullopt},
                    RequestCase{"string_message", R"("terminal")", std::nullopt},
                    RequestCase{"unclosed_object", R"({"type":"terminal")", std::nullopt},
                    RequestCase{"empty", "", std::nullopt},
                    RequestCase{"not_json", "not json", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal request of more values than a job message may hold is left to the job reader.
TEST(TerminalRequest, HoldsNoMoreValuesThanAJob) {
  for (const auto shape : {test_support::ValueShape::numbers, test_support::ValueShape::keyed}) {
    const auto at_bound =
        terminal::terminal_request(test_support::job_with_values("terminal", shape, limits::kMaxJobValues));
    EXPECT_EQ(at_bound, json(nullptr)) << test_support::shape_name(shape);
    EXPECT_EQ(terminal::terminal_request(
                  test_support::job_with_values("terminal", shape, limits::kMaxJobValues + 1)),
              std::nullopt)
        << test_support::shape_name(shape);
  }
}

}  // namespace
