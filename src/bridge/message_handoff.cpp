#include "bridge/message_handoff.hpp"

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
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

asio::awaitable<bool> MessageHandoff::send(Message message) {
  if (closed_) co_return false;
  if (waiting_jobs_) {
    // Resumed here and now: the job runs until it first waits, then the reader goes on.
    take(waiting_jobs_)(std::optional<Message>(std::move(message)));
    co_return true;
  }
  kept_ = std::move(message);
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this](auto handler) { hold(waiting_reader_, std::move(handler)); }, asio::use_awaitable);
}

asio::awaitable<std::optional<Message>> MessageHandoff::receive() {
  if (kept_) {
    std::optional<Message> message = std::exchange(kept_, std::nullopt);
    // The reader reads on once this job has had its turn.
    resume_later(loop_, take(waiting_reader_), true);
    co_return message;
  }
  if (closed_) co_return std::nullopt;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Message>)>(
      [this](auto handler) { hold(waiting_jobs_, std::move(handler)); }, asio::use_awaitable);
}

void MessageHandoff::close() {
  if (closed_) return;
  closed_ = true;
  kept_.reset();
  if (waiting_jobs_) resume_later(loop_, take(waiting_jobs_), std::optional<Message>());
  if (waiting_reader_) resume_later(loop_, take(waiting_reader_), false);
}

}  // namespace server
