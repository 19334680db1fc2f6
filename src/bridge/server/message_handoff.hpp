#pragma once
// One connection's messages on their way from its reader to its jobs, one at a time. The
// reader runs one message ahead, so that a page that leaves is seen while a job waits for
// its device. A message handed over while the jobs wait for it resumes them at once, on the
// reader's own turn of the event loop: the job starts the moment its message is read, as if
// it had read it itself. A message the jobs are not ready for waits here, and the reader with
// it, until they take it. Used on the connection's loop only.

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace server {

// One message as the reader took it.
struct Message {
  std::string text;
  bool is_text = true;
};

class HandoffsOfALoop;

class MessageHandoff {
 public:
  // `loop` is the connection's event loop.
  explicit MessageHandoff(boost::asio::any_io_executor loop);
  ~MessageHandoff();
  MessageHandoff(const MessageHandoff&) = delete;
  MessageHandoff& operator=(const MessageHandoff&) = delete;

  // Hands `message` over. Jobs that wait for it are resumed here and now: true. Otherwise
  // the message is kept until they take it (dropped once the hand-over has ended), and the
  // reader learns which with `until_taken`.
  bool hand_over(Message message);

  // Returns once the jobs took the kept message: true, or false when the hand-over ended
  // first.
  boost::asio::awaitable<bool> until_taken();

  // The next message; none once the hand-over has ended.
  boost::asio::awaitable<std::optional<Message>> receive();

  // The reader's end: no message comes after the one kept, which the jobs still take; then
  // `receive` gives none.
  void finish();

  // Ends the hand-over from the jobs' side: a reader waiting for them is resumed, and a
  // message not yet taken is dropped.
  void close();

 private:
  friend class HandoffsOfALoop;

  boost::asio::any_io_executor loop_;
  HandoffsOfALoop& handoffs_;
  std::optional<Message> kept_;
  bool closed_ = false;
  boost::asio::any_completion_handler<void(std::optional<Message>)> waiting_jobs_;
  boost::asio::any_completion_handler<void(bool)> waiting_reader_;
};

}  // namespace server
