// Reading a job message: the object and array forms and what each member may hold.

#include <gtest/gtest.h>

#include "bridge/jobs.hpp"

namespace {

using nlohmann::json;
using server::Job;

TEST(ReadJob, TakesTheObjectForm) {
  const auto job =
      server::read_job(R"({"scale":{"action":"tare"},"data":"AA==","role":"bar","type":"print","x":[1]})");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(*job, (Job{"print", "bar", "AA==", std::nullopt, json{{"action", "tare"}}}));
}

TEST(ReadJob, TakesTheArrayFormByPosition) {
  const auto job = server::read_job(R"(["fiscal","","",{"action":"status"},null])");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(*job, (Job{"fiscal", "", "", json{{"action", "status"}}, std::nullopt}));
}

TEST(ReadJob, MissingMembersTakeTheirDefaults) {
  for (const char* text :
       {R"({"type":"print"})", R"(["print"])", R"({"type":"print","fiscal":null,"scale":null})"}) {
    const auto job = server::read_job(text);
    ASSERT_TRUE(job) << text;
    EXPECT_EQ(*job, (Job{"print", "", "", std::nullopt, std::nullopt})) << text;
  }
}

TEST(ReadJob, KeepsAnyValueOfFiscalAndScale) {
  const auto job = server::read_job(R"({"type":"fiscal","fiscal":false,"scale":[1,"a"]})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->fiscal, json(false));
  EXPECT_EQ(job->scale, json::parse(R"([1,"a"])"));
}

TEST(ReadJob, ARepeatedKeyInsideFiscalIsNotTheJobsConcern) {
  const auto job = server::read_job(R"({"type":"fiscal","fiscal":{"action":"x","action":"status"}})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->fiscal, json({{"action", "status"}}));
}

}  // namespace
