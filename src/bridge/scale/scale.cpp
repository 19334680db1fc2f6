#include "bridge/scale/scale.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "bridge/device/configured_link.hpp"
#include "bridge/scale/cas.hpp"
#include "bridge/scale/nci.hpp"
#include "bridge/scale/text_line.hpp"
#include "bridge/scale/toledo.hpp"
#include "common/enum_texts.hpp"
#include "common/text.hpp"

namespace scale {

namespace {

using config::ScaleProtocol;
using device::FrameKind;
using reply::Code;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using Kind = IoError::Kind;

// The simulated scales' state, taken only by an action that holds the scale's turn.
std::mutex g_sim_mutex;
std::vector<SimulatorEntry> g_simulators;

// Above this the simulated scale shows an overload (15 kg itself is still a weight).
constexpr std::int64_t kSimulatorCapacity = 15000;
constexpr std::int64_t kSimulatorTare = 25;

constexpr std::size_t kMinStableCount = 2;
constexpr std::size_t kMaxStableCount = 5;
constexpr std::uint32_t kMaxDecimals = 4;

bool is_simulator(const config::ScaleConfig& config) {
  return std::holds_alternative<config::Simulator>(config.link);
}

reply::Reply info_reply(const config::ScaleConfig& config) {
  const ScaleCapabilities caps = capabilities(config);
  const std::string_view protocol = is_simulator(config) ? "simulator" : enums::text_of(config.protocol);
  return {{"ok", true},
          {"name", config.name},
          {"protocol", protocol},
          {"capabilities",
           {{"stable_flag", caps.stable_flag},
            {"zero", caps.zero},
            {"tare", caps.tare},
            {"clear_tare", caps.clear_tare}}}};
}

// ---- Reading loop

// One poll's outcome: a reading or none (a frame without one), and whether the scale said
// itself how stable the weight is.
struct Poll {
  std::optional<ScaleReading> reading;
  bool own_stability = true;
};

// Writes the request (none for a scale that sends by itself) and reads one frame.
Result<device::Bytes, IoError> exchange(DeviceLink& link, std::span<const std::uint8_t> request,
                                        nanoseconds timeout, FrameKind kind) {
  if (!request.empty()) {
    if (auto written = link.write(request); !written) return fail(written.error());
  }
  return link.read_frame(timeout, kind);
}

Result<Poll, IoError> poll_frame(DeviceLink& link, std::span<const std::uint8_t> request, nanoseconds timeout,
                                 FrameKind kind, std::optional<ScaleReading> (*parse)(protocol::Bytes)) {
  auto frame = exchange(link, request, timeout, kind);
  if (!frame) return fail(frame.error());
  return Poll{parse(*frame)};
}

Result<Poll, IoError> poll_cas(DeviceLink& link, steady_clock::time_point deadline,
                               const ScaleTimings& timings) {
  const nanoseconds left = deadline - steady_clock::now();
  auto ack = exchange(link, protocol::kCasEnquiry, std::min(left, timings.cas_ack),
                      FrameKind(FrameKind::UntilByte, device::kAck));
  if (!ack) return fail(ack.error());
  // The frame gets what the ACK left of the time, so the whole poll ends by the deadline.
  return poll_frame(link, protocol::kCasWeightRequest, deadline - steady_clock::now(),
                    FrameKind(FrameKind::FixedLength, device::kStx, protocol::kCasFrameLength),
                    protocol::parse_cas);
}

Result<Poll, IoError> poll_text(DeviceLink& link, const config::ScaleConfig& config, nanoseconds timeout,
                                std::uint32_t decimals) {
  const std::span request(reinterpret_cast<const std::uint8_t*>(config.request.data()),
                          config.request.size());
  auto line = exchange(link, request, timeout, FrameKind::TextLine);
  if (!line) return fail(line.error());
  const std::string_view bytes(reinterpret_cast<const char*>(line->data()), line->size());
  const auto parsed = protocol::parse_text_line(text::repair_utf8(bytes), decimals, config.unit);
  if (!parsed) return Poll{};
  return Poll{parsed->reading, parsed->has_marker};
}

Result<Poll, IoError> poll_once(DeviceLink& link, const config::ScaleConfig& config,
                                steady_clock::time_point deadline, std::uint32_t decimals,
                                const ScaleTimings& timings) {
  const nanoseconds left = deadline - steady_clock::now();
  switch (config.protocol) {
    case ScaleProtocol::Cas:
      return poll_cas(link, deadline, timings);
    case ScaleProtocol::Toledo:
      return poll_frame(link, protocol::kToledoWeightRequest, left, FrameKind::StxCr, protocol::parse_toledo);
    case ScaleProtocol::Nci:
      return poll_frame(link, protocol::kNciWeightRequest, left,
                        FrameKind(FrameKind::UntilByte, device::kEtx), protocol::parse_nci);
    case ScaleProtocol::Continuous:
      return poll_text(link, config, left, decimals);
  }
  return Poll{};
}

// Judges a weight that carries no stability of its own by how often it came in a row.
class Repetition {
 public:
  explicit Repetition(std::size_t needed) : needed_(needed) {}

  ScaleStatus judge(const ScaleReading& reading) {
    const std::int64_t value = reading.grams.value_or(0);
    if (recent_.empty() || recent_.back() != value) recent_.clear();
    recent_.push_back(value);
    return recent_.size() >= needed_ ? ScaleStatus::Stable : ScaleStatus::Unstable;
  }
  void reset() { recent_.clear(); }

 private:
  std::size_t needed_;
  std::vector<std::int64_t> recent_;
};

void pause(const config::ScaleConfig& config, steady_clock::time_point deadline,
           const ScaleTimings& timings) {
  // A text scale sends by itself: its next line is awaited directly.
  if (config.protocol == ScaleProtocol::Continuous) return;
  const auto left = deadline - steady_clock::now();
  if (left > nanoseconds::zero())
    std::this_thread::sleep_for(std::min<nanoseconds>(left, timings.poll_pause));
}

// ---- Commands and the simulator

reply::Reply command_reply(const ReadResult& result) {
  if (!result) return io_error_reply(result.error());
  if (const auto& reading = *result) {
    if (reading->status == ScaleStatus::Unstable) return reply::error_reply(Code::ScaleUnstable);
    if (reading->status == ScaleStatus::Protocol) return reply::error_reply(Code::ScaleProtocol);
  }
  return {{"ok", true}};
}

reply::Reply read_reply(const ReadResult& result) {
  if (!result) return io_error_reply(result.error());
  if (!*result) return reply::error_reply(Code::ScaleBadReading);
  return reading_reply(**result);
}

std::optional<ScaleCommand> command_of(ScaleAction action) {
  switch (action) {
    case ScaleAction::Zero:
      return ScaleCommand::Zero;
    case ScaleAction::Tare:
      return ScaleCommand::Tare;
    case ScaleAction::ClearTare:
      return ScaleCommand::ClearTare;
    case ScaleAction::Info:
    case ScaleAction::Read:
    case ScaleAction::ReadOnce:
      return std::nullopt;
  }
  return std::nullopt;
}

void replace_simulator_entry(const std::string& name, std::int64_t tare_offset) {
  std::lock_guard lock(g_sim_mutex);
  std::erase_if(g_simulators, [&](const SimulatorEntry& e) { return e.name == name; });
  g_simulators.push_back({name, tare_offset, steady_clock::now()});
}

reply::Reply simulator_action(const config::ScaleConfig& config, ScaleAction action,
                              const ScaleTimings& timings) {
  const auto entry = simulator_lookup(config.name);
  const std::int64_t tare = entry ? entry->tare_offset : 0;
  if (command_of(action)) {
    // A second tare removes the tare; zero and clear_tare always do.
    replace_simulator_entry(config.name, action == ScaleAction::Tare && tare == 0 ? kSimulatorTare : 0);
    return {{"ok", true}};
  }
  const std::int64_t gross = std::get<config::Simulator>(config.link).grams;
  if (gross > kSimulatorCapacity) return reading_reply({std::nullopt, false, ScaleStatus::Overload});
  ScaleReading reading{gross - tare, tare != 0, ScaleStatus::Stable};
  if (*reading.grams < 0)
    reading.status = ScaleStatus::Under;
  else if (entry && steady_clock::now() - entry->changed_at < timings.simulator_settle)
    reading.status = ScaleStatus::Unstable;
  return reading_reply(reading);
}

reply::Reply device_action(const config::ScaleConfig& config, ScaleAction action, nanoseconds timeout,
                           const ScaleTimings& timings) {
  auto link = device::open_configured_link(config.link, timings.connect);
  if (!link) return io_error_reply(link.error());
  if (const auto command = command_of(action))
    return command_reply(send_command(**link, config, *command, std::min(timeout, timings.command)));
  if (action == ScaleAction::Read) return read_reply(read_weight(**link, config, true, timeout, timings));
  return read_reply(read_weight(**link, config, false, std::min(timeout, timings.read_once), timings));
}

// Whether the scale can do the action.
bool supported(const ScaleCapabilities& caps, ScaleAction action) {
  switch (action) {
    case ScaleAction::Zero:
      return caps.zero;
    case ScaleAction::Tare:
      return caps.tare;
    case ScaleAction::ClearTare:
      return caps.clear_tare;
    case ScaleAction::Info:
    case ScaleAction::Read:
    case ScaleAction::ReadOnce:
      return true;
  }
  return false;
}

}  // namespace

ScaleCapabilities capabilities(const config::ScaleConfig& config) {
  if (is_simulator(config)) return {true, true, true, true};
  switch (config.protocol) {
    case ScaleProtocol::Cas:
      return {true, false, false, false};
    case ScaleProtocol::Toledo:
      return {true, true, true, true};
    case ScaleProtocol::Nci:
      return {true, true, false, false};
    case ScaleProtocol::Continuous:
      return {};
  }
  return {};
}

ReadResult read_weight(DeviceLink& link, const config::ScaleConfig& config, bool wait_for_stable,
                       nanoseconds timeout, const ScaleTimings& timings) {
  const auto deadline = steady_clock::now() + timeout;
  Repetition repetition(std::clamp<std::size_t>(config.stable_count, kMinStableCount, kMaxStableCount));
  const std::uint32_t decimals = std::min<std::uint32_t>(config.decimals, kMaxDecimals);
  std::optional<ScaleReading> held;
  std::size_t frames = 0;

  while (steady_clock::now() < deadline) {
    auto poll = poll_once(link, config, deadline, decimals, timings);
    if (!poll) {
      // Once the scale has answered, a late answer only costs this cycle.
      const bool timed_out = poll.error().kind() == Kind::TimedOut;
      if (!timed_out || (frames == 0 && !held)) return fail(poll.error());
    } else if (!poll->reading) {
      ++frames;
    } else {
      ScaleReading reading = *poll->reading;
      if (poll->own_stability) {
        repetition.reset();
        const bool settled = (reading.status == ScaleStatus::Stable && reading.grams) ||
                             reading.status == ScaleStatus::Protocol;
        if (settled || !wait_for_stable) return reading;
      } else {
        reading.status = repetition.judge(reading);
        if (reading.status == ScaleStatus::Stable && reading.grams) return reading;
        if (!wait_for_stable && !reading.grams) return reading;
      }
      held = reading;
      ++frames;
    }
    pause(config, deadline, timings);
  }

  if (held) {
    if (held->status == ScaleStatus::Stable) held->status = ScaleStatus::Unstable;
    return held;
  }
  if (frames > 0) return std::optional<ScaleReading>{};
  return fail(IoError(Kind::TimedOut, "no reading"));
}

ReadResult send_command(DeviceLink& link, const config::ScaleConfig& config, ScaleCommand command,
                        nanoseconds timeout) {
  const auto bytes = protocol::command_bytes(config.protocol, command);
  if (!bytes) return fail(IoError(Kind::Unsupported, "not supported by this protocol"));
  const bool toledo = config.protocol == ScaleProtocol::Toledo;
  auto frame = exchange(link, *bytes, timeout,
                        toledo ? FrameKind(FrameKind::StxCr) : FrameKind(FrameKind::UntilByte, device::kEtx));
  if (!frame) return fail(frame.error());
  return toledo ? protocol::parse_toledo(*frame) : protocol::parse_nci(*frame);
}

reply::Reply reading_reply(const ScaleReading& reading) {
  switch (reading.status) {
    case ScaleStatus::Stable:
    case ScaleStatus::Unstable:
      return {{"ok", true},
              {"grams", reading.grams ? reply::Reply(*reading.grams) : reply::Reply(nullptr)},
              {"stable", reading.status == ScaleStatus::Stable && reading.grams.has_value()},
              {"net", reading.net}};
    case ScaleStatus::Overload:
      return reply::error_reply(Code::ScaleOverload);
    case ScaleStatus::Under:
      return reply::error_reply(Code::ScaleUnder);
    case ScaleStatus::Fault:
      return reply::error_reply(Code::ScaleFault);
    case ScaleStatus::Protocol:
      return reply::error_reply(Code::ScaleProtocol);
  }
  return reply::error_reply(Code::ScaleProtocol);
}

reply::Reply io_error_reply(const IoError& error) {
  return reply::error_reply(error.kind() == Kind::Unsupported ? Code::ScaleUnsupported : Code::ScaleOffline);
}

std::optional<reply::Reply> answer_without_scale(const config::ScaleConfig& config, RequestedAction action) {
  if (!action) return reply::error_reply(Code::BadJob);
  if (*action == ScaleAction::Info) return info_reply(config);
  if (!supported(capabilities(config), *action)) return reply::error_reply(Code::ScaleUnsupported);
  return std::nullopt;
}

reply::Reply run_action(const config::ScaleConfig& config, RequestedAction action, nanoseconds timeout,
                        const ScaleTimings& timings) {
  if (auto answer = answer_without_scale(config, action)) return std::move(*answer);
  if (is_simulator(config)) return simulator_action(config, *action, timings);
  return device_action(config, *action, timeout, timings);
}

std::optional<SimulatorEntry> simulator_lookup(std::string_view name) {
  std::lock_guard lock(g_sim_mutex);
  const auto it = std::find_if(g_simulators.begin(), g_simulators.end(),
                               [&](const SimulatorEntry& e) { return e.name == name; });
  if (it == g_simulators.end()) return std::nullopt;
  return *it;
}

void remove_simulator_entry(std::string_view name) {
  std::lock_guard lock(g_sim_mutex);
  std::erase_if(g_simulators, [&](const SimulatorEntry& e) { return e.name == name; });
}

}  // namespace scale
