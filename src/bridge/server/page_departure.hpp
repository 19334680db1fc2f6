#pragma once
// What a page's departure ends, and what it does not. A print or a fiscal job that the server
// has read runs to its end and is journalled whether its page stays or not: the page moved on
// to its next sale, and the kitchen still needs the ticket and the customer the receipt. Only
// what serves nobody once the page has gone ends with it: a scale action still waiting for the
// scale's turn (a stuck scale must not keep the next page waiting behind the reads of pages
// that left), and a terminal action (the terminal's session belongs to its page). Such actions
// are run through `unless_gone`; everything else never hears of the departure.

#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace server {

// One connection's page, from its reader's point of view. Used on the connection's loop only.
class PageDeparture {
 public:
  // The page has gone: the action under way through `unless_gone` is cancelled.
  void happened() {
    if (left_) return;
    left_ = true;
    signal_.emit(boost::asio::cancellation_type::terminal);
  }

  bool has_happened() const { return left_; }

  // Runs `action` to its end, unless the page leaves first: then it is cancelled where it
  // waits (an action still waiting for its device's turn is withdrawn), and nothing is
  // returned. An action that comes after the page has left is not begun.
  template <class T>
  boost::asio::awaitable<std::optional<T>> unless_gone(boost::asio::awaitable<T> action) {
    if (left_) co_return std::nullopt;
    auto [failure, result] = co_await boost::asio::co_spawn(
        co_await boost::asio::this_coro::executor, std::move(action),
        boost::asio::bind_cancellation_slot(signal_.slot(),
                                            boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (!failure) co_return std::move(result);
    if (left_) co_return std::nullopt;
    std::rethrow_exception(failure);
  }

 private:
  boost::asio::cancellation_signal signal_;
  bool left_ = false;
};

}  // namespace server
