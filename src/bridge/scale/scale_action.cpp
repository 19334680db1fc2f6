// Scale actions of the server's jobs and the window's commands, taking their turns at the
// scale's gate.

#include <utility>

#include "bridge/device/registry.hpp"
#include "bridge/scale/scale.hpp"

namespace scale {

boost::asio::awaitable<reply::Reply> scale_action(config::ScaleConfig config, RequestedAction action,
                                                  std::chrono::nanoseconds timeout, ScaleTimings timings) {
  if (auto answer = answer_without_scale(config, action)) co_return std::move(*answer);
  // The wait for the turn has no deadline: the actions before it bound it, each within its own
  // time. An action's time counts from its turn, and it ends by itself within it.
  auto work = [config = std::move(config), action, timeout, timings] {
    return run_action(config, action, timeout, timings);
  };
  auto done = co_await device::gate_for("scale").run(std::move(work));
  co_return done ? std::move(*done) : reply::error_reply(reply::Code::ScaleOffline);
}

}  // namespace scale
