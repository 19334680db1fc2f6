#pragma once
// One device's turn-taking. The calls to a device (a printer, the fiscal printer, the scale)
// take their turns in the order they came and run on a worker thread of the device's own:
// a call waiting for its turn holds no thread, and a device that hangs holds its own worker
// and the callers queued for it, nothing else.
//
// A caller may bound its wait by a deadline. A call still queued then is withdrawn. A call
// already running is abandoned, unless the caller asked to wait for a call once it has
// started: it runs on to its end with nobody waiting, and the device's next call gets a fresh
// worker. Calls abandoned and still running are counted per device; past the bound the device
// refuses new calls at once, until some of them have returned.
//
// A caller that is cancelled (its connection ended) withdraws a call still queued; a call
// that has started is waited for as its deadline says.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/result.hpp"

namespace device {

using Clock = std::chrono::steady_clock;

// Why a call brought no result.
enum class Refusal : std::uint8_t {
  timed_out,   // the deadline passed before the result came
  overloaded,  // too many of the device's calls were abandoned and still run
  failed,      // the call ended by an exception
};

// How long a caller waits for its call.
struct Wait {
  std::optional<Clock::time_point> deadline;  // none: as long as it takes
  // Whether the deadline ends the wait for a call that has started; otherwise it bounds only
  // the wait for the turn, and a started call is waited for to its end.
  bool abandon_started = true;
};

namespace detail {

enum class Outcome : std::uint8_t { done, timed_out, overloaded, cancelled };

// A call on its way through a gate, whatever it computes.
class Call {
 public:
  virtual ~Call() = default;
  // On the device's worker.
  virtual void run() noexcept = 0;
  // On the waiting task's executor, at most once.
  virtual void complete(Outcome outcome) = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
  // Drops the waiting task's handler without calling it: its executor is going away.
  virtual void forget() = 0;
};

class GateState;

// Queues `call` on the gate. Called on the waiting task's executor; `slot` may be
// unconnected.
void submit(const std::shared_ptr<GateState>& gate, std::shared_ptr<Call> call, Wait wait,
            boost::asio::cancellation_slot slot);

template <class Handler, class Body>
class TypedCall final : public Call {
 public:
  TypedCall(Handler handler, Body body) : handler_(std::move(handler)), body_(std::move(body)) {}

  void run() noexcept override { body_(); }
  void complete(Outcome outcome) override {
    if (handler_) std::move (*handler_)(outcome);
    handler_.reset();
  }
  boost::asio::any_io_executor executor() const override {
    return boost::asio::get_associated_executor(*handler_);
  }
  void forget() override { handler_.reset(); }

 private:
  std::optional<Handler> handler_;
  Body body_;
};

}  // namespace detail

class Gate {
 public:
  // Abandoned calls a device may have running before it refuses new ones.
  static constexpr std::size_t kMaxAbandoned = 2;

  explicit Gate(std::size_t max_abandoned = kMaxAbandoned);

  template <class F>
  using CallResult = Result<std::invoke_result_t<F&>, Refusal>;

  // Runs `call` on the device's worker when the calls before it are done, and resumes the
  // awaiting task on its own executor with the result. `call` may run on after the awaiting
  // task has stopped waiting, so it owns everything it uses. Throws operation_aborted when the
  // awaiting task was cancelled before the call started, like any operation of that task.
  template <class F>
  boost::asio::awaitable<CallResult<F>> run(F call, Wait wait = {}) const;

  // Calls abandoned at their deadline that are still running.
  std::size_t abandoned() const;
  // Nothing queued, running or abandoned.
  bool idle() const;
  // This handle is the only one: no other holder, nothing queued, running or abandoned.
  bool unused() const { return state_.use_count() == 1; }

 private:
  std::shared_ptr<detail::GateState> state_;
};

template <class F>
boost::asio::awaitable<Gate::CallResult<F>> Gate::run(F call, Wait wait) const {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "a gated call returns its result");
  auto result = std::make_shared<std::optional<R>>();
  auto body = [call = std::move(call), result]() mutable noexcept {
    try {
      result->emplace(call());
    } catch (...) {
      // A failed call: the result stays empty.
    }
  };
  auto initiate = [state = state_, wait, body = std::move(body)](auto handler) mutable {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    using Handler = decltype(handler);
    auto entry =
        std::make_shared<detail::TypedCall<Handler, decltype(body)>>(std::move(handler), std::move(body));
    detail::submit(state, std::move(entry), wait, slot);
  };
  const detail::Outcome outcome =
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(detail::Outcome)>(
          std::move(initiate), boost::asio::use_awaitable);
  switch (outcome) {
    case detail::Outcome::done:
      if (!*result) co_return fail(Refusal::failed);
      // In place: a JSON value would convert to the error type as well.
      co_return CallResult<F>(boost::system::in_place_value, std::move(**result));
    case detail::Outcome::timed_out:
      co_return fail(Refusal::timed_out);
    case detail::Outcome::overloaded:
      co_return fail(Refusal::overloaded);
    case detail::Outcome::cancelled:
      break;
  }
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace device
