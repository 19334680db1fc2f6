// Reading a job message: the object and array forms and what each member may hold.

#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/fiscal/job.hpp"
#include "bridge/message_limits.hpp"
#include "bridge/server/jobs.hpp"
#include "support/many_values.hpp"

namespace {

using nlohmann::json;
using scale::ScaleAction;
using server::Job;
using server::JobType;
using server::ScaleRequest;

TEST(ReadJob, TakesTheObjectForm) {
  const auto job =
      server::read_job(R"({"scale":{"action":"tare"},"data":"AA==","role":"bar","type":"print","x":[1]})");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(*job, (Job{JobType::Print, "bar", "AA==", std::nullopt, ScaleRequest{ScaleAction::Tare}}));
}

TEST(ReadJob, TakesTheArrayFormByPosition) {
  const auto job = server::read_job(R"(["fiscal","","",{"action":"status"},null])");
  ASSERT_TRUE(job) << job.error();
  fiscal::Job status;
  status.action = fiscal::JobAction::Status;
  EXPECT_EQ(*job, (Job{JobType::Fiscal, "", "", status, ScaleRequest{}}));
}

TEST(ReadJob, MissingMembersTakeTheirDefaults) {
  for (const char* text :
       {R"({"type":"print"})", R"(["print"])", R"({"type":"print","fiscal":null,"scale":null})"}) {
    const auto job = server::read_job(text);
    ASSERT_TRUE(job) << text;
    EXPECT_EQ(*job, (Job{JobType::Print, "", "", std::nullopt, ScaleRequest{}})) << text;
    EXPECT_EQ(job->scale.requested(), ScaleAction::Read) << text;
  }
}

// A fiscal member that is no fiscal job is the fiscal branch's to refuse, not the message's.
TEST(ReadJob, TakesAnyValueOfFiscalAndScale) {
  const auto job = server::read_job(R"({"type":"fiscal","fiscal":false,"scale":[1,"a"]})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->fiscal, std::nullopt);
  EXPECT_EQ(job->scale, ScaleRequest{});
  EXPECT_EQ(job->scale.requested(), ScaleAction::Read);
}

// The scale's action is read where the job is: a text names one of the six or none, and
// anything that is no text reads the weight.
TEST(ReadJob, ReadsTheScaleActionByItsExactText) {
  const std::pair<const char*, scale::RequestedAction> cases[] = {
      {R"({"type":"scale","scale":{"action":"tare"}})", ScaleAction::Tare},
      {R"({"type":"scale","scale":{"action":"read_once"}})", ScaleAction::ReadOnce},
      {R"({"type":"scale","scale":{"action":"x","action":"clear_tare"}})", ScaleAction::ClearTare},
      {R"({"type":"scale"})", ScaleAction::Read},
      {R"({"type":"scale","scale":{"action":1}})", ScaleAction::Read},
      {R"({"type":"scale","scale":{"action":null}})", ScaleAction::Read},
      {R"({"type":"scale","scale":"tare"})", ScaleAction::Read},
      {R"({"type":"scale","scale":["tare"]})", ScaleAction::Read},
      {R"({"type":"scale","scale":{"action":"Tare"}})", std::nullopt},
      {R"({"type":"scale","scale":{"action":""}})", std::nullopt},
  };
  for (const auto& [text, action] : cases) {
    const auto job = server::read_job(text);
    ASSERT_TRUE(job) << text;
    EXPECT_EQ(job->scale.requested(), action) << text;
  }
}

TEST(ReadJob, ReadsTheTypeByItsExactText) {
  const std::pair<const char*, JobType> known[] = {{R"({"type":"print"})", JobType::Print},
                                                   {R"({"type":"status"})", JobType::Status},
                                                   {R"({"type":"fiscal"})", JobType::Fiscal},
                                                   {R"(["scale"])", JobType::Scale}};
  for (const auto& [text, type] : known) {
    const auto job = server::read_job(text);
    ASSERT_TRUE(job) << text;
    EXPECT_EQ(job->type, type) << text;
  }
  for (const char* text :
       {R"({"type":"Print"})", R"({"type":""})", R"({"type":"terminal"})", R"({"type":1})"})
    EXPECT_FALSE(server::read_job(text)) << text;
}

TEST(ReadJob, ARepeatedKeyInsideFiscalIsNotTheJobsConcern) {
  const auto job = server::read_job(R"({"type":"fiscal","fiscal":{"action":"x","action":"status"}})");
  ASSERT_TRUE(job);
  ASSERT_TRUE(job->fiscal);
  EXPECT_EQ(job->fiscal->action, fiscal::JobAction::Status);
}

TEST(ReadJob, IgnoresUnknownKeysEvenRepeated) {
  const auto job = server::read_job(R"({"x":1,"type":"status","x":2})");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->type, JobType::Status);
}

struct RefusedCase {
  const char* name;
  const char* text;
  const char* problem;  // a part of the error text
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedJob : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedJob, NamesTheMember) {
  const auto job = server::read_job(GetParam().text);
  ASSERT_FALSE(job);
  EXPECT_THAT(job.error(), testing::HasSubstr(GetParam().problem));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RefusedJob,
    testing::Values(
        RefusedCase{"type_missing", R"({"role":"bar"})", "type: required key is missing"},
        RefusedCase{"empty_array", "[]", "type: required key is missing"},
        RefusedCase{"type_twice", R"({"type":"status","type":"print"})", "type: key given more than once"},
        RefusedCase{"scale_twice", R"({"type":"scale","scale":null,"scale":{}})",
                    "scale: key given more than once"},
        RefusedCase{"role_null", R"({"type":"print","role":null})", "role: expected a string, found null"},
        RefusedCase{"data_number", R"({"type":"print","data":7})", "data: expected a string, found 7"},
        RefusedCase{"role_item_null", R"(["print",null])", "role: expected a string, found null"},
        RefusedCase{"six_items", R"(["status","","",null,null,null])", "at most 5 items"},
        RefusedCase{"text", R"("status")", "expected an object or an array"},
        RefusedCase{"syntax", R"({"type":"status",})", "parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The bound on values --------------------------------------------------------------------

using test_support::ValueShape;

class JobOfManyValues : public testing::TestWithParam<ValueShape> {};

TEST_P(JobOfManyValues, IsReadAtTheBoundAndRefusedOnePastIt) {
  const auto at_bound =
      server::read_job(test_support::job_with_values("status", GetParam(), limits::kMaxJobValues));
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(at_bound->type, JobType::Status);
  const auto past =
      server::read_job(test_support::job_with_values("status", GetParam(), limits::kMaxJobValues + 1));
  ASSERT_FALSE(past);
  EXPECT_THAT(past.error(),
              testing::HasSubstr("more than " + std::to_string(limits::kMaxJobValues) + " values"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, JobOfManyValues,
                         testing::Values(ValueShape::numbers, ValueShape::empty_objects, ValueShape::keyed,
                                         ValueShape::nested, ValueShape::receipt_lines),
                         [](const auto& info) { return std::string(test_support::shape_name(info.param)); });

// The bound leaves room for far more than a shop's longest receipt.
TEST(ReadJob, ReadsAFiscalReceiptOfAThousandLines) {
  const std::string lines = test_support::value_of(ValueShape::receipt_lines, 1 + 1000 * 8);
  const std::string text = R"({"type":"fiscal","fiscal":{"action":"receipt","receipt":{"lines":)" + lines +
                           R"(,"total":100000,"payments":[{"form":"cash","amount":100000}]}}})";
  const auto job = server::read_job(text);
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE(job->fiscal);
  ASSERT_TRUE(job->fiscal->receipt);
  EXPECT_EQ(job->fiscal->receipt->lines.size(), 1000u);
}

}  // namespace
