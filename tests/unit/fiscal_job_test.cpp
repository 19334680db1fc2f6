#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/reply.hpp"
#include "common/strict_json/document.hpp"
#include "common/strict_json/records.hpp"

namespace {

using fiscal::FiscalError;

// Jobs arrive as text on the wire; read them the way the server reads a message's member.
Result<fiscal::Job> read(const std::string& text) {
  auto doc = strict_json::parse_strict(text);
  if (!doc) return fail("syntax: " + doc.error());
  return strict_json::read_value<fiscal::Job>(doc->value, &*doc);
}

const std::string kLine =
    R"({"name":"Chleb","quantity":"1.5","unit_price":450,"gross":675,"total":675,"letter":"B"})";

std::string receipt_job(const std::string& line) {
  return R"({"action":"receipt","order_id":"Z-1","receipt":{"lines":[)" + line +
         R"(],"total":675,"payments":[{"form":"cash","amount":700}],"change":25}})";
}

TEST(FiscalJob, StatusAloneTakesEveryDefault) {
  auto job = read(R"({"action":"status"})");
  ASSERT_TRUE(job) << job.error();
  fiscal::Job expected;
  expected.action = fiscal::JobAction::Status;
  EXPECT_EQ(*job, expected);
}

TEST(FiscalJob, ReadsAWholeReceipt) {
  auto job = read(
      R"({"action":"receipt","order_id":"Z-1","cashier":"Ania","checked":true,"rates":{"A":"23","B":"8"},
          "receipt":{"lines":[)" +
      kLine +
      R"(],"total":675,"payments":[{"form":"cash","amount":700}],"change":25,"buyer_nip":"1234567890"}})");
  ASSERT_TRUE(job) << job.error();
  const fiscal::Job expected{
      fiscal::JobAction::Receipt,
      "Z-1",
      fiscal::Receipt{{{"Chleb", "1.5", 450, 675, 0, 675, "B"}}, 675, {{"cash", 700}}, 25, "1234567890"},
      {{"A", "23"}, {"B", "8"}},
      "Ania",
      {},
      true};
  EXPECT_EQ(*job, expected);
}

TEST(FiscalJob, ReadsEveryRecordAsAnArray) {
  auto job =
      read(R"(["receipt", null, [[["Mleko","2",300,600,0,600,"A"]], 600, [["card",600]]], {"A":"23"}])");
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE(job->receipt);
  EXPECT_EQ(job->receipt->lines, (std::vector<fiscal::Line>{{"Mleko", "2", 300, 600, 0, 600, "A"}}));
  EXPECT_EQ(job->receipt->payments, (std::vector<fiscal::Payment>{{"card", 600}}));
  EXPECT_EQ(job->receipt->change, 0);
  EXPECT_FALSE(job->order_id);
  EXPECT_FALSE(job->checked);
}

struct JobCase {
  const char* name;
  std::string text;
  bool accepted;
};

std::ostream& operator<<(std::ostream& out, const JobCase& c) {
  return out << c.name;
}

class FiscalJobInput : public testing::TestWithParam<JobCase> {};

TEST_P(FiscalJobInput, AcceptsOrRefuses) {
  const JobCase& c = GetParam();
  auto job = read(c.text);
  EXPECT_EQ(job.has_value(), c.accepted) << c.text << "\n" << (job ? "" : job.error());
}

// The sample line with one field written as `raw` JSON text.
std::string with_line_field(const std::string& key, const std::string& raw) {
  auto line = nlohmann::json::parse(kLine);
  line.erase(key);
  std::string text = line.dump();
  text.insert(text.size() - 1, ",\"" + key + "\":" + raw);
  return receipt_job(text);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FiscalJobInput,
    testing::Values(
        JobCase{"missing_action", R"({})", false}, JobCase{"action_number", R"({"action":1})", false},
        JobCase{"not_a_record", R"("status")", false},
        JobCase{"unknown_key_ignored", R"({"action":"x","y":1})", true},
        JobCase{"repeated_key_last_wins", R"({"action":1,"action":"status"})", true},
        JobCase{"order_id_null", R"({"action":"status","order_id":null})", true},
        JobCase{"order_id_number", R"({"action":"status","order_id":5})", false},
        JobCase{"receipt_null", R"({"action":"receipt","receipt":null})", true},
        JobCase{"rates_not_strings", R"({"action":"status","rates":{"A":23}})", false},
        JobCase{"rates_null", R"({"action":"status","rates":null})", false},
        JobCase{"lines_null", R"({"action":"status","lines":null})", false},
        JobCase{"lines_numbers", R"({"action":"status","lines":[1]})", false},
        JobCase{"checked_number", R"({"action":"status","checked":1})", false},
        JobCase{"checked_null", R"({"action":"status","checked":null})", false},
        JobCase{"line_without_discount", receipt_job(kLine), true},
        JobCase{"discount_null", with_line_field("discount", R"(null)"), false},
        JobCase{"discount_given", with_line_field("discount", R"(5)"), true},
        JobCase{"unit_price_negative", with_line_field("unit_price", R"(-5)"), true},
        JobCase{"unit_price_float", with_line_field("unit_price", R"(450.0)"), false},
        JobCase{"unit_price_exponent", with_line_field("unit_price", R"(4e2)"), false},
        JobCase{"unit_price_text", with_line_field("unit_price", R"("450")"), false},
        JobCase{"unit_price_i64_max", with_line_field("unit_price", R"(9223372036854775807)"), true},
        JobCase{"unit_price_beyond_i64", with_line_field("unit_price", R"(9223372036854775808)"), false},
        JobCase{"unit_price_i64_min", with_line_field("unit_price", R"(-9223372036854775808)"), true},
        JobCase{"quantity_number", with_line_field("quantity", R"(1.5)"), false},
        JobCase{"line_missing_letter",
                receipt_job(R"({"name":"a","quantity":"1","unit_price":1,"gross":1,"total":1})"), false},
        JobCase{"receipt_total_float",
                R"({"action":"receipt","receipt":{"lines":[],"total":1999.0,"payments":[]}})", false},
        JobCase{"receipt_total_int",
                R"({"action":"receipt","receipt":{"lines":[],"total":1999,"payments":[]}})", true},
        JobCase{"payments_missing", R"({"action":"receipt","receipt":{"lines":[],"total":0}})", false},
        JobCase{"payments_object", R"({"action":"receipt","receipt":{"lines":[],"total":0,"payments":{}}})",
                false},
        JobCase{
            "payment_amount_text",
            R"({"action":"receipt","receipt":{"lines":[],"total":0,"payments":[{"form":"cash","amount":"1"}]}})",
            false},
        JobCase{"buyer_nip_null",
                R"({"action":"receipt","receipt":{"lines":[],"total":0,"payments":[],"buyer_nip":null}})",
                true},
        JobCase{"change_null",
                R"({"action":"receipt","receipt":{"lines":[],"total":0,"payments":[],"change":null}})",
                false},
        JobCase{"array_only_action", R"(["status"])", true}, JobCase{"array_empty", R"([])", false},
        JobCase{"array_too_long", R"(["status",null,null,{},null,[],false,1])", false},
        JobCase{"array_receipt_missing_payments", R"(["receipt",null,[[],0]])", false},
        JobCase{"array_line_without_discount_slot", R"(["receipt",null,[[["a","1",1,1,1,"A"]],1,[]]])",
                false}),
    [](const testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST(FiscalJob, OrderIdNullAndMissingMeanNoneButEmptyTextIsAnOrder) {
  EXPECT_FALSE(read(R"({"action":"status","order_id":null})")->order_id);
  EXPECT_FALSE(read(R"({"action":"status"})")->order_id);
  EXPECT_EQ(read(R"({"action":"status","order_id":""})")->order_id, std::optional<std::string>(""));
}

TEST(FiscalJob, RepeatedActionKeepsTheLastValue) {
  EXPECT_EQ(read(R"({"action":"drawer","action":"status"})")->action, fiscal::JobAction::Status);
}

// The printer refuses them once it has been reached, and the journal names them as sent.
TEST(FiscalJob, ActionsAreReadByTheirExactTextsAndOthersKeptAsSent) {
  const std::pair<const char*, fiscal::JobAction> known[] = {{"status", fiscal::JobAction::Status},
                                                             {"drawer", fiscal::JobAction::Drawer},
                                                             {"nonfiscal", fiscal::JobAction::Nonfiscal},
                                                             {"daily_report", fiscal::JobAction::DailyReport},
                                                             {"receipt", fiscal::JobAction::Receipt}};
  for (const auto& [text, action] : known) {
    const auto job = read(std::string(R"({"action":")") + text + R"("})");
    ASSERT_TRUE(job) << text;
    EXPECT_EQ(job->action.value(), action) << text;
    EXPECT_EQ(job->action.text(), text);
  }
  for (const char* text : {"Status", "print", "daily-report", ""}) {
    const auto job = read(std::string(R"({"action":")") + text + R"("})");
    ASSERT_TRUE(job) << text;
    EXPECT_EQ(job->action.value(), std::nullopt) << text;
    EXPECT_EQ(job->action.text(), text);
  }
}

struct ReplyCase {
  FiscalError error;
  const char* wire;
};

TEST(FiscalErrorReply, CarriesCodeDetailAndUncertainty) {
  using K = FiscalError::Kind;
  for (const ReplyCase& c : {
           ReplyCase{FiscalError(K::PaperOut), R"({"detail":"","error":"paper_out","ok":false})"},
           ReplyCase{FiscalError(K::DailyReportRequired, "ignored"),
                     R"({"detail":"","error":"daily_report_required","ok":false})"},
           ReplyCase{FiscalError(K::ReceiptCancelled),
                     R"({"detail":"","error":"receipt_cancelled","ok":false})"},
           ReplyCase{FiscalError(K::ParagonUncertain, "cannot tell"),
                     R"({"detail":"cannot tell","error":"paragon_uncertain","ok":false,"uncertain":true})"},
           ReplyCase{FiscalError::from_io(device::IoError(device::IoError::Kind::TimedOut, "no reply")),
                     R"({"detail":"no reply","error":"printer_offline","ok":false})"},
           ReplyCase{FiscalError(K::PrinterBusy, "frame error 14"),
                     R"({"detail":"frame error 14","error":"printer_busy","ok":false})"},
           ReplyCase{FiscalError(K::VatMismatch, "letter a"),
                     R"({"detail":"letter a","error":"vat_mismatch","ok":false})"},
           ReplyCase{FiscalError(K::TotalsMismatch, "t"),
                     R"({"detail":"t","error":"totals_mismatch","ok":false})"},
           ReplyCase{FiscalError(K::PrinterError, "e"),
                     R"({"detail":"e","error":"printer_error","ok":false})"},
           ReplyCase{FiscalError(K::ProtocolError, "p"),
                     R"({"detail":"p","error":"protocol_error","ok":false})"},
           ReplyCase{FiscalError(K::Unsupported, "u"), R"({"detail":"u","error":"unsupported","ok":false})"},
       }) {
    EXPECT_EQ(reply::write_reply(fiscal::fiscal_error_reply(c.error)), c.wire);
  }
}

TEST(FiscalErrorFromIo, KeepsTheSystemErrorText) {
  const auto error = FiscalError::from_io(device::IoError::from_os(ECONNREFUSED));
  EXPECT_EQ(error.kind(), FiscalError::Kind::PrinterOffline);
  EXPECT_EQ(error.text(), "Connection refused (os error 111)");
}

}  // namespace
