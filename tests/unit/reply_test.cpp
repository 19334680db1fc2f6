// Reply objects: failures from the table of codes, written in ascending order of their keys, and
// the outcome that carries a failure's code beside its reply.

#include "bridge/reply.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/enum_texts.hpp"

namespace {

using reply::Code;

TEST(ReplyCodes, AreDistinctSnakeCaseTexts) {
  const auto codes = texts_of(Code{});
  const std::set<std::string_view> distinct(codes.begin(), codes.end());
  EXPECT_EQ(distinct.size(), codes.size());
  for (const std::string_view code : codes) {
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << code;
  }
}

TEST(ErrorReply, WritesTheCodeAndTheDetailInKeyOrder) {
  EXPECT_EQ(reply::write_reply(reply::error_reply(Code::BadJob)), R"({"error":"bad_job","ok":false})");
  EXPECT_EQ(reply::write_reply(reply::error_reply(Code::Closed, "eof")),
            R"({"detail":"eof","error":"closed","ok":false})");
  EXPECT_EQ(reply::error_reply(Code::TerminalUnreachable, "dns"),
            reply::error_reply("terminal_unreachable", "dns"));
}

TEST(Outcome, CarriesTheCodeOfItsFailureOnly) {
  const reply::Outcome failed = reply::failed(Code::Interrupted, "no reply");
  EXPECT_EQ(reply::write_reply(failed.reply), R"({"detail":"no reply","error":"interrupted","ok":false})");
  EXPECT_EQ(failed.error, "interrupted");
  const reply::Outcome other = reply::failed("printer_offline");
  EXPECT_EQ(reply::write_reply(other.reply), R"({"error":"printer_offline","ok":false})");
  EXPECT_EQ(other.error, "printer_offline");
  const reply::Outcome done = reply::succeeded({{"ok", true}, {"attempts", 1}});
  EXPECT_EQ(reply::write_reply(done.reply), R"({"attempts":1,"ok":true})");
  EXPECT_EQ(done.error, std::nullopt);
}

}  // namespace
