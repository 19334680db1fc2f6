// The hand-over of a connection's messages from its reader to its jobs: a job waiting for a
// message runs as soon as it is handed over, before the reader goes on; a message the jobs are
// not ready for holds the reader until they take it; the jobs' end of the hand-over resumes the
// reader and drops what was not taken, the reader's end leaves the jobs what it handed over.

#include "bridge/server/message_handoff.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

namespace {

namespace asio = boost::asio;
using server::Message;
using server::MessageHandoff;

class MessageHandoffTest : public ::testing::Test {
 protected:
  // A reader that hands over `texts` in turn and notes what became of each.
  asio::awaitable<void> reader(std::vector<std::string> texts) {
    for (auto& text : texts) {
      events.push_back("send " + text);
      bool taken = handoff.hand_over(Message{std::move(text)});
      if (!taken) taken = co_await handoff.until_taken();
      events.push_back(std::string(taken ? "taken" : "not taken"));
    }
  }

  // Jobs that take `count` messages, or fewer when the hand-over ends.
  asio::awaitable<void> jobs(int count) {
    for (int i = 0; i < count; ++i) {
      auto message = co_await handoff.receive();
      events.push_back(message ? "job " + message->text : std::string("no message"));
      if (!message) co_return;
    }
  }

  void spawn(asio::awaitable<void> task) { asio::co_spawn(io, std::move(task), asio::detached); }

  // Runs what is ready; a side that waits for the other keeps waiting.
  void run_ready() { io.poll(); }

  asio::io_context io;
  MessageHandoff handoff{io.get_executor()};
  std::vector<std::string> events;
};

TEST_F(MessageHandoffTest, AJobWaitingForItsMessageRunsBeforeTheReaderGoesOn) {
  spawn(jobs(2));
  spawn(reader({"a", "b"}));
  run_ready();
  EXPECT_EQ(events, (std::vector<std::string>{"send a", "job a", "taken", "send b", "job b", "taken"}));
}

TEST_F(MessageHandoffTest, AMessageTheJobsAreNotReadyForHoldsTheReaderUntilTaken) {
  spawn(reader({"a", "b", "c"}));
  run_ready();
  ASSERT_EQ(events, (std::vector<std::string>{"send a"}));
  spawn(jobs(3));
  run_ready();
  EXPECT_EQ(events, (std::vector<std::string>{"send a", "job a", "taken", "send b", "job b", "taken",
                                              "send c", "job c", "taken"}));
}

TEST_F(MessageHandoffTest, TheEndResumesTheJobsWithNoMessage) {
  spawn(jobs(1));
  run_ready();
  handoff.close();
  run_ready();
  EXPECT_EQ(events, (std::vector<std::string>{"no message"}));
}

TEST_F(MessageHandoffTest, TheEndResumesTheReaderAndDropsWhatWasNotTaken) {
  spawn(reader({"a", "b"}));
  run_ready();
  handoff.close();
  spawn(jobs(1));
  run_ready();
  // The reader learns that its message was not taken and hands over nothing more; the jobs
  // find nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"send a", "not taken", "send b", "not taken", "no message"}));
}

// The reader's end (its page left) keeps what it read: the jobs still take the message it
// handed over, and only then find no more.
TEST_F(MessageHandoffTest, TheReadersEndLeavesItsLastMessageToTheJobs) {
  spawn(reader({"a"}));
  run_ready();
  handoff.finish();
  spawn(jobs(2));
  run_ready();
  EXPECT_EQ(events, (std::vector<std::string>{"send a", "job a", "taken", "no message"}));
}

TEST_F(MessageHandoffTest, TheReadersEndResumesJobsWaitingWithNoMessage) {
  spawn(jobs(1));
  run_ready();
  handoff.finish();
  run_ready();
  EXPECT_EQ(events, (std::vector<std::string>{"no message"}));
}

// A loop that ends while a connection's jobs wait in its hand-over lets go of them, and so
// ends the connection, whose frame holds the hand-over.
TEST(MessageHandoffEnd, ALoopThatEndsLetsGoOfTheSidesThatWait) {
  bool connection_ended = false;
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const std::shared_ptr<void> ends(nullptr, [&](void*) { connection_ended = true; });
          MessageHandoff handoff(co_await asio::this_coro::executor);
          co_await handoff.receive();
        },
        asio::detached);
    io.poll();
    ASSERT_FALSE(connection_ended);
  }
  EXPECT_TRUE(connection_ended);
}

}  // namespace
