// Scale actions of the server's jobs and the window's commands, taking their turns at the
// scale's gate.

#include <utility>

#include "bridge/device/registry.hpp"
#include "bridge/scale/scale.hpp"

namespace scale {

boost::asio::awaitable<server::Reply> scale_action(config::ScaleConfig config, std::string action,
                                                   std::chrono::nanoseconds timeout, ScaleTimings timings) {
  if (auto answer = answer_without_scale(config, action)) co_return std::move(*answer);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto work = [config = std::move(config), action = std::move(action), timings, deadline] {
    return run_action(config, action, deadline - std::chrono::steady_clock::now(), timings);
  };
  // The deadline bounds the wait for the turn; an action that has started ends by itself
  // within the time it was given.
  auto done = co_await device::gate_for("scale").run(std::move(work),
                                                     {.deadline = deadline, .abandon_started = false});
  co_return done ? std::move(*done) : server::error_reply("scale_offline");
}

}  // namespace scale
