#pragma once
// One device's turn-taking. The calls to a device (a printer, the fiscal printer, the scale)
// take their turns in the order they came and run on a worker thread of the device's own:
// a call waiting for its turn holds no thread, and a device that hangs holds its own worker
// and the callers queued for it, nothing else.
//
// The wait for the turn has no deadline of its own: the calls before a call bound it. A caller
// may limit how long its call may run once the worker has started it. A call still running at
// its limit is abandoned: it runs on to its end with nobody waiting, the device's next call gets
// a fresh worker, and a later caller may await the abandoned call's end (a retry that must not
// repeat what the abandoned call may still complete). Calls abandoned and still running are
// counted per device; at the bound the device fails its queued and new calls at once, until some
// of them have returned.
//
// A caller that is cancelled withdraws a call still queued; a call that has started, and an
// abandoned call's end, are waited for as their limits say. Of a page's calls, only a scale
// action and a terminal's name lookup are cancelled when their page leaves: they serve nobody
// else. A print or a fiscal job is never cancelled: it waits for its turn, runs and is
// journalled whether its page stays or not (server/page_departure.hpp).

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

// How long a call may run once its device's worker has started it; none: as long as it takes.
using Limit = std::optional<Clock::duration>;

// Why a call brought no result.
enum class Refusal : std::uint8_t {
  TimedOut,    // the call ran past its limit (or an awaited abandoned call had not ended in time)
  Overloaded,  // too many of the device's calls were abandoned and still run
  Failed,      // the call ended by an exception
};

namespace detail {

enum class Outcome : std::uint8_t { Done, TimedOut, Overloaded, Cancelled };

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

// A call as its gate keeps it (defined with the gate).
struct Entry;
class GateState;

// Queues `call` on the gate and returns its entry. Called on the waiting task's executor;
// `slot` may be unconnected.
std::shared_ptr<Entry> submit(const std::shared_ptr<GateState>& gate, std::shared_ptr<Call> call, Limit limit,
                              boost::asio::cancellation_slot slot);

// Waits, through `call`'s handler, for the end of the abandoned call `abandoned`, at most
// `limit`; at once when it has already returned.
void watch(const std::shared_ptr<Entry>& abandoned, std::shared_ptr<Call> call, Clock::duration limit);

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

// Awaits the outcome that `start` hands to a call of the awaiting task's own.
template <class Start>
boost::asio::awaitable<Outcome> outcome_of(Start start) {
  auto initiate = [start = std::move(start)](auto handler) mutable {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    start(std::move(handler), slot);
  };
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
      std::move(initiate), boost::asio::use_awaitable);
}

// The result of a call from its outcome and what its body left. Throws operation_aborted for a
// cancelled wait, like any operation of the awaiting task.
template <class R>
Result<R, Refusal> result_of(Outcome outcome, std::optional<R>& left) {
  switch (outcome) {
    case Outcome::Done:
      if (!left) return fail(Refusal::Failed);
      // In place: a JSON value would convert to the error type as well.
      return Result<R, Refusal>(boost::system::in_place_value, std::move(*left));
    case Outcome::TimedOut:
      return fail(Refusal::TimedOut);
    case Outcome::Overloaded:
      return fail(Refusal::Overloaded);
    case Outcome::Cancelled:
      break;
  }
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace detail

// A call abandoned at its limit, which runs on and may still bring its result.
template <class R>
class Unfinished {
 public:
  Unfinished(std::shared_ptr<detail::Entry> entry, std::shared_ptr<std::optional<R>> result)
      : entry_(std::move(entry)), result_(std::move(result)) {}

  // The call's result once it has returned, waiting at most `limit` from now: TimedOut while
  // it still runs then, Failed when it ended by an exception. The wait is bounded by its limit
  // alone: a caller that is cancelled meanwhile still learns what became of the call. The
  // result is taken once.
  boost::asio::awaitable<Result<R, Refusal>> within(Clock::duration limit) const;

 private:
  std::shared_ptr<detail::Entry> entry_;
  std::shared_ptr<std::optional<R>> result_;
};

class Gate {
 public:
  // Abandoned calls a device may have running before it refuses new ones.
  static constexpr std::size_t kMaxAbandoned = 2;

  struct Options {
    std::size_t workers = 1;  // calls that run at once
    std::size_t max_abandoned = kMaxAbandoned;
  };

  Gate() : Gate(Options{}) {}
  explicit Gate(Options options);

  template <class F>
  using CallResult = Result<std::invoke_result_t<F&>, Refusal>;

  // Runs `call` on a worker of the device when the calls before it are done, and resumes the
  // awaiting task on its own executor with the result. `call` may run on after the awaiting
  // task has stopped waiting, so it owns everything it uses. Throws operation_aborted when the
  // awaiting task was cancelled before the call started, like any operation of that task.
  template <class F>
  boost::asio::awaitable<CallResult<F>> run(F call, Limit limit = {}) const {
    return run_keeping(std::move(call), limit, nullptr);
  }

  // As run; a call abandoned at its limit is handed to `abandoned`, where its end can be awaited.
  template <class F>
  boost::asio::awaitable<CallResult<F>> run(
      F call, Limit limit, std::optional<Unfinished<std::invoke_result_t<F&>>>& abandoned) const {
    return run_keeping(std::move(call), limit, &abandoned);
  }

  // Calls abandoned at their limit that are still running.
  std::size_t abandoned() const;
  // Calls waiting for their turn.
  std::size_t queued() const;
  // Nothing queued, running or abandoned.
  bool idle() const;
  // This handle is the only one: no other holder, nothing queued, running or abandoned.
  bool unused() const { return state_.use_count() == 1; }

 private:
  template <class F>
  boost::asio::awaitable<CallResult<F>> run_keeping(
      F call, Limit limit, std::optional<Unfinished<std::invoke_result_t<F&>>>* abandoned) const;

  std::shared_ptr<detail::GateState> state_;
};

template <class F>
boost::asio::awaitable<Gate::CallResult<F>> Gate::run_keeping(
    F call, Limit limit, std::optional<Unfinished<std::invoke_result_t<F&>>>* abandoned) const {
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
  std::shared_ptr<detail::Entry> entry;
  // Named, not a temporary inside the co_await: g++ 12 copies such a closure bytewise.
  auto submit = [&entry, state = state_, limit, body = std::move(body)](auto handler, auto slot) mutable {
    using Handler = decltype(handler);
    auto typed =
        std::make_shared<detail::TypedCall<Handler, decltype(body)>>(std::move(handler), std::move(body));
    entry = detail::submit(state, std::move(typed), limit, slot);
  };
  const detail::Outcome outcome = co_await detail::outcome_of(std::move(submit));
  // Only a call that had started can have run past its limit.
  if (outcome == detail::Outcome::TimedOut && abandoned) abandoned->emplace(std::move(entry), result);
  co_return detail::result_of(outcome, *result);
}

template <class R>
boost::asio::awaitable<Result<R, Refusal>> Unfinished<R>::within(Clock::duration limit) const {
  auto watch = [entry = entry_, limit](auto handler, auto) {
    auto waiting = [] {};
    using Handler = decltype(handler);
    auto typed = std::make_shared<detail::TypedCall<Handler, decltype(waiting)>>(std::move(handler), waiting);
    detail::watch(entry, std::move(typed), limit);
  };
  const detail::Outcome outcome = co_await detail::outcome_of(std::move(watch));
  co_return detail::result_of(outcome, *result_);
}

}  // namespace device
