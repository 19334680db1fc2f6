#pragma once
// Scale actions on the configured scale: "info", "read" (wait for a stable weight),
// "read_once", "zero", "tare" and "clear_tare", each answered with a reply object. The device
// is reached over a serial or TCP link; a "simulator" link answers without one. Only one
// action at a time touches a scale or the simulator, whoever asks (server or window): they
// take their turns at the scale's gate.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bridge/config.hpp"
#include "bridge/device/link.hpp"
#include "bridge/reply.hpp"
#include "bridge/scale/action.hpp"
#include "bridge/scale/commands.hpp"
#include "bridge/scale/reading.hpp"
#include "common/result.hpp"

namespace scale {

using device::DeviceLink;
using device::IoError;

struct ScaleCapabilities {
  bool stable_flag = false;  // the scale says itself whether a weight is stable
  bool zero = false;
  bool tare = false;
  bool clear_tare = false;
  bool operator==(const ScaleCapabilities&) const = default;
};

ScaleCapabilities capabilities(const config::ScaleConfig& config);

// The waits that scales and shop practice fix; tests shorten them.
struct ScaleTimings {
  std::chrono::nanoseconds connect = std::chrono::seconds(3);
  std::chrono::nanoseconds command = std::chrono::seconds(2);  // cap for zero, tare, clear_tare
  std::chrono::nanoseconds read_once = std::chrono::milliseconds(1500);
  std::chrono::nanoseconds poll_pause = std::chrono::milliseconds(200);        // between polls of a scale
  std::chrono::nanoseconds cas_ack = std::chrono::seconds(1);                  // for the ACK to a CAS ENQ
  std::chrono::nanoseconds simulator_settle = std::chrono::milliseconds(600);  // motion after a change
};

// The time an action of a job or of the window has for its read or command once its turn has
// come (a link to the scale has its own 3 s to open first).
inline constexpr std::chrono::seconds kActionTimeout{4};

// A reading, or none when frames came but none gave a reading.
using ReadResult = Result<std::optional<ScaleReading>, IoError>;

// Polls until a stable weight (or, without `wait_for_stable`, the first usable reading)
// arrives or `timeout` has passed; then the last reading held, with a stable one turned
// unstable. A scale that sent no frame at all gives TimedOut "no reading".
ReadResult read_weight(DeviceLink& link, const config::ScaleConfig& config, bool wait_for_stable,
                       std::chrono::nanoseconds timeout, const ScaleTimings& timings = {});

// Sends zero, tare or clear_tare and reads the scale's answer; Unsupported when the
// protocol has no such command.
ReadResult send_command(DeviceLink& link, const config::ScaleConfig& config, ScaleCommand command,
                        std::chrono::nanoseconds timeout);

// {"ok": true, "grams", "stable", "net"} for Stable and Unstable, else the scale's error code.
reply::Reply reading_reply(const ScaleReading& reading);
// "scale_unsupported" for kind Unsupported, "scale_offline" for every other failure.
reply::Reply io_error_reply(const IoError& error);

// The answer to an action that needs neither the scale nor the simulator: "info", an action
// that is not one of the six ("bad_job"), one the scale cannot do ("scale_unsupported"); none
// for an action that goes to the scale.
std::optional<reply::Reply> answer_without_scale(const config::ScaleConfig& config, RequestedAction action);

// Runs one action on the scale, blocking, within `timeout`. Only one action at a time may reach
// a scale or the simulator: a second link to the same port would mix two conversations.
// scale_action sees to that.
reply::Reply run_action(const config::ScaleConfig& config, RequestedAction action,
                        std::chrono::nanoseconds timeout, const ScaleTimings& timings = {});

// A scale action as a job or the window asks for it. One that needs no scale is answered at
// once; the others take their turns at the scale's gate, whoever asks, waiting for as long as
// the actions before them take (a page that leaves withdraws its own), and run with `timeout`
// from when their turn comes.
boost::asio::awaitable<reply::Reply> scale_action(config::ScaleConfig config, RequestedAction action,
                                                  std::chrono::nanoseconds timeout = kActionTimeout,
                                                  ScaleTimings timings = {});

// What a zero, tare or clear_tare left on the simulated scale of a name.
struct SimulatorEntry {
  std::string name;
  std::int64_t tare_offset = 0;  // grams subtracted from the simulated weight
  std::chrono::steady_clock::time_point changed_at;
};

std::optional<SimulatorEntry> simulator_lookup(std::string_view name);
void remove_simulator_entry(std::string_view name);

}  // namespace scale
