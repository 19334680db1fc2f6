#pragma once
// One WebSocket job message in, one reply out: reading the job, the "print" and "status"
// branches, and the routing of fiscal and scale jobs to their own code.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "bridge/config.hpp"
#include "bridge/device/gate.hpp"
#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/printer.hpp"
#include "bridge/reply.hpp"
#include "bridge/scale/action.hpp"
#include "bridge/server/job_log.hpp"
#include "bridge/server/page_departure.hpp"
#include "common/enum_texts.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"

namespace server {

// What every connection shares with the others: the configuration, the job journal, the
// print schedule, and the memory of the last fiscal receipt with the gate at which the fiscal
// jobs of all connections take their turns. Each connection holds its own copy; the handles
// share their targets.
struct ServerContext {
  Shared<config::BridgeConfig> config;
  Shared<JobLog> job_log;
  printer::Delays retry_delays;
  Shared<fiscal::FiscalJournal> fiscal_journal;
  device::Gate fiscal_printer;
};

// The timeout a fiscal job from a page runs with; only a daily report waits that long.
inline constexpr std::chrono::seconds kFiscalJobTimeout{180};

// The server's print schedule: a first attempt, a retry after 1 s, another after 3 s.
printer::Delays server_retry_delays();

// The context of a new server: an empty memory of the last receipt and the fiscal printer's
// gate, for as long as the server runs.
ServerContext new_server_context(Shared<config::BridgeConfig> config, Shared<JobLog> job_log,
                                 printer::Delays retry_delays = server_retry_delays());

// What a job message asks for.
enum class JobType { Print, Status, Fiscal, Scale };

// "print", "status", "fiscal", "scale".
std::span<const std::string_view> texts_of(JobType);

// What a scale job asks for: the "action" of the job's "scale" member when that is a text. As
// inside a fiscal job, an "action" given twice counts with its last value.
struct ScaleRequest {
  std::optional<enums::Choice<scale::ScaleAction>> action;  // none: no "action" text was sent

  // The action to run: "read" when no text names one; none for a text that names no action,
  // which the scale refuses.
  scale::RequestedAction requested() const { return action ? action->value() : scale::ScaleAction::Read; }

  bool operator==(const ScaleRequest&) const = default;
};

// One job message: an object with these keys, or an array of at most five items in this order.
// A "type" other than the four makes it a bad job, like any member that does not read.
struct Job {
  JobType type = JobType::Print;
  std::string role;
  std::string data;  // base64
  // Read from the member when it holds a fiscal job. Absent, null and any other value leave it
  // empty: only a "fiscal" job needs one, and refuses the message then.
  std::optional<fiscal::Job> fiscal;
  ScaleRequest scale;
  bool operator==(const Job&) const = default;
};

// Reads a message. The error text is for tests and logs only: the page sees "bad_job".
Result<Job> read_job(std::string_view text);

// Handles one message to the end and returns its reply; every failure is a reply. A scale
// action ends with its page (see PageDeparture) and then has none; every other job runs to its
// end, and a print or fiscal job is journalled, whether its page stays or not.
boost::asio::awaitable<std::optional<reply::Reply>> dispatch_job(std::string text,
                                                                 const ServerContext& context,
                                                                 PageDeparture& departure);

// [{"name": ..., "role": ...}, ...] in the order of the configuration.
nlohmann::json printer_list_reply(const std::vector<config::PrinterConfig>& printers);

}  // namespace server
