#include "bridge/server/message_handoff.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace server {

namespace asio = boost::asio;

namespace {

// Boost 1.81 moves an any_completion_handler into another by wrapping it in itself without
// end (its move assignment copies through the converting constructor); these move by swapping.
template <typename Held>
Held take(Held& held) {
  Held taken;
  taken.swap(held);
  return taken;
}

template <typename Held, typename Handler>
void hold(Held& held, Handler handler) {
  Held(std::move(handler)).swap(held);
}

// Resumes a waiting side in a turn of the loop of its own.
template <typename Handler, typename Value>
void resume_later(const asio::any_io_executor& loop, Handler handler, Value value) {
  asio::post(loop, [handler = std::move(handler), value = std::move(value)]() mutable {
    std::move(handler)(std::move(value));
  });
}

}  // namespace

// The hand-overs of one event loop. A side waiting in a hand-over belongs to the hand-over,
// which lives in the connection that the waiting side serves: a loop that ends with
// connections open lets go of their waiting sides here, as it does with every operation it
// still holds, and so ends those connections.
class HandoffsOfALoop : public asio::execution_context::service {
 public:
  using key_type = HandoffsOfALoop;
  static inline asio::execution_context::id id;

  explicit HandoffsOfALoop(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(MessageHandoff& handoff) { handoffs_.insert(&handoff); }
  void remove(MessageHandoff& handoff) { handoffs_.erase(&handoff); }

 private:
  struct WaitingSides {
    asio::any_completion_handler<void(std::optional<Message>)> jobs;
    asio::any_completion_handler<void(bool)> reader;
  };

  void shutdown() override {
    // Taken out first and let go of after: letting go of a waiting side may end the
    // connection, and with it the hand-over.
    std::vector<WaitingSides> waiting;
    for (MessageHandoff* handoff : std::exchange(handoffs_, {}))
      waiting.push_back({take(handoff->waiting_jobs_), take(handoff->waiting_reader_)});
  }

  std::unordered_set<MessageHandoff*> handoffs_;
};

MessageHandoff::MessageHandoff(asio::any_io_executor loop)
    : loop_(std::move(loop)),
      handoffs_(asio::use_service<HandoffsOfALoop>(asio::query(loop_, asio::execution::context))) {
  handoffs_.add(*this);
}

MessageHandoff::~MessageHandoff() {
  handoffs_.remove(*this);
}

bool MessageHandoff::hand_over(Message message) {
  if (closed_) return false;
  if (!waiting_jobs_) {
    kept_ = std::move(message);
    return false;
  }
  // The job runs until it first waits; then the reader goes on.
  take(waiting_jobs_)(std::optional<Message>(std::move(message)));
  return true;
}

asio::awaitable<bool> MessageHandoff::until_taken() {
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this](auto handler) {
        if (!kept_) return resume_later(loop_, std::move(handler), false);
        hold(waiting_reader_, std::move(handler));
      },
      asio::use_awaitable);
}

asio::awaitable<std::optional<Message>> MessageHandoff::receive() {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Message>)>(
      [this](auto handler) {
        if (kept_ || closed_) {
          // The job gets its turn first; the reader reads on after it.
          resume_later(loop_, std::move(handler), std::exchange(kept_, std::nullopt));
          if (waiting_reader_) resume_later(loop_, take(waiting_reader_), true);
          return;
        }
        // Waiting is what the jobs do between a page's messages: its memory comes from the
        // loop's own recycled blocks.
        hold(waiting_jobs_, asio::bind_allocator(asio::recycling_allocator<void>(), std::move(handler)));
      },
      asio::use_awaitable);
}

void MessageHandoff::finish() {
  closed_ = true;
  // Jobs that wait have taken every message before.
  if (waiting_jobs_) resume_later(loop_, take(waiting_jobs_), std::optional<Message>());
}

void MessageHandoff::close() {
  finish();
  kept_.reset();
  if (waiting_reader_) resume_later(loop_, take(waiting_reader_), false);
}

}  // namespace server
