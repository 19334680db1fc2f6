#pragma once
// What every simulated fiscal printer shares: its state behind a lock, the fault script it
// follows, the requests it received, and the pseudo-terminal or loopback port it is served
// on. A wire format adds only how frames are cut from the bytes and answered:
//
//   struct Wire {
//     using State = ...;    // what the printer keeps, and what tests read and change
//     using Request = ...;  // one frame as the printer read it
//     static constexpr LinkClose kClose = ...;
//     static std::optional<FrameSpan> cut(std::string& pending);
//     static FrameAnswer answer(std::string_view frame, Turn<State, Request>& turn);
//     static std::vector<std::string> commands(const Request& request);  // how tests name it
//   };
//
// The printer runs on a thread of its own; every accessor is safe from the test's thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/fault.hpp"
#include "sim/frame_server.hpp"

namespace sim {

// What a wire format may use while it answers one frame; the printer's lock is held.
template <class State, class Request>
struct Turn {
  State& state;
  std::vector<Request>& received;
  FaultScript& faults;
};

template <class Wire>
class FiscalPrinter {
 public:
  using State = typename Wire::State;
  using Request = typename Wire::Request;

  explicit FiscalPrinter(State initial = {}) : state_(std::move(initial)) {}
  FiscalPrinter(const FiscalPrinter&) = delete;
  FiscalPrinter& operator=(const FiscalPrinter&) = delete;

  // A pseudo-terminal's path for the program to open as a serial port, or a loopback TCP
  // port, served as sim::FrameServer serves them.
  std::string open_pty() { return server_.open_pty(); }
  std::uint16_t listen_tcp() { return server_.listen_tcp(); }

  void add_fault(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.add(std::move(fault));
  }

  // The printer is well again from the next request on.
  void clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }

  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  void modify(const std::function<void(State&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
  }

  // Every well-formed request received, in order.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // The name of every request received, in order.
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& request : received_) {
      for (auto& name : Wire::commands(request)) names.push_back(std::move(name));
    }
    return names;
  }

 private:
  FrameAnswer handle(std::string_view frame) {
    std::lock_guard lock(mutex_);
    Turn<State, Request> turn{state_, received_, faults_};
    return Wire::answer(frame, turn);
  }

  mutable std::mutex mutex_;
  State state_;
  std::vector<Request> received_;
  FaultScript faults_;
  // Last, so that its thread stops before the state it serves goes.
  FrameServer server_{Wire::cut, [this](std::string_view frame) { return handle(frame); }, Wire::kClose};
};

}  // namespace sim
