#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace {

// What reached the shell's side of a call.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> list;

  platform::Responder responder(std::string command) {
    return platform::Responder(std::move(command), [this](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      list.emplace_back(ok, std::move(payload));
    });
  }
};

TEST(Responder, FirstAnswerWinsAndLaterOnesAreIgnored) {
  Answers answers;
  {
    auto responder = answers.responder("status");
    responder.resolve({{"b", 1}, {"a", "x"}});
    responder.reject("too late");
    responder.resolve(2);
  }
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_TRUE(answers.list[0].first);
  EXPECT_EQ(answers.list[0].second, R"({"a":"x","b":1})");
}

TEST(Responder, OrderedValuesKeepTheirMemberOrder) {
  Answers answers;
  answers.responder("status").resolve_ordered(nlohmann::ordered_json{{"token", "X"}, {"port", 1}});
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_EQ(answers.list[0].second, R"({"token":"X","port":1})");
}

TEST(Responder, SettlesOnceWhenThreadsRace) {
  Answers answers;
  {
    auto responder = answers.responder("status");
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([responder, i] {
        if (i % 2) {
          responder.resolve(i);
        } else {
          responder.reject(std::to_string(i));
        }
      });
    }
  }
  EXPECT_EQ(answers.list.size(), 1u);
}

TEST(Responder, CallDroppedWithoutAnswerIsRejected) {
  Answers answers;
  {
    auto responder = answers.responder("fiscal_status");
    auto copy = responder;
  }
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_FALSE(answers.list[0].first);
  EXPECT_EQ(answers.list[0].second, "command fiscal_status gave no answer");
}

TEST(Responder, TextThatIsNotUtf8StillGivesAnAnswer) {
  Answers answers;
  answers.responder("scale_read").resolve({{"detail", std::string("a\xFF")}});
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_TRUE(answers.list[0].first);
  EXPECT_EQ(answers.list[0].second, "{\"detail\":\"a\xEF\xBF\xBD\"}");
}

TEST(ShellTexts, NameTheCommandAndTheArgument) {
  EXPECT_EQ(platform::command_not_found("Status"), "command Status not found");
  EXPECT_EQ(platform::invalid_argument("save_fiscal", "fiscal", "wrong type"),
            "command save_fiscal: argument fiscal cannot be read: wrong type");
}

}  // namespace
