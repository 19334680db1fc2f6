#include "bridge/server/jobs.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "bridge/base64.hpp"
#include "bridge/fiscal/factory.hpp"
#include "bridge/message_limits.hpp"
#include "bridge/scale/scale.hpp"
#include "common/strict_json/records.hpp"

namespace server {

std::span<const std::string_view> texts_of(JobType) {
  static constexpr auto kTypes = std::to_array<std::string_view>({"print", "status", "fiscal", "scale"});
  static_assert(kTypes.size() == static_cast<std::size_t>(JobType::Scale) + 1);
  return kTypes;
}

strict_json::RecordForm form_of(const ScaleRequest&) {
  return {.last_repeat_wins = true};
}

// An "action" that is no text names none.
void read_members(strict_json::RecordReader& r, ScaleRequest& out) {
  r.lenient("action", out.action);
}

strict_json::RecordForm form_of(const Job&) {
  return {.by_position = true};
}

// The members in field order: the array form gives them by position. "fiscal" and "scale" take
// any value, null being the same as leaving them out.
void read_members(strict_json::RecordReader& r, Job& out) {
  r.required("type", out.type);
  r.optional("role", out.role);
  r.optional("data", out.data);
  r.lenient("fiscal", out.fiscal);
  r.lenient("scale", out.scale);
}

namespace {

namespace asio = boost::asio;
using reply::Code;
using reply::error_reply;
using reply::Reply;
using Value = nlohmann::json;

Reply status_reply(const config::BridgeConfig& snapshot) {
  Reply reply = {{"ok", true}, {"printers", printer_list_reply(snapshot.printers)}};
  reply["fiscal"] = snapshot.fiscal
                        ? Reply{{"protocol", snapshot.fiscal->protocol}, {"name", snapshot.fiscal->name}}
                        : Reply(nullptr);
  reply["scale"] = snapshot.scale ? Reply{{"name", snapshot.scale->name}} : Reply(nullptr);
  return reply;
}

// Frees the memory of a large text now rather than when its owner goes.
void release(std::string& text) {
  std::string().swap(text);
}

// Decodes, picks the printer, prints and journals. Nothing is printed or journalled for bad
// data or a missing printer; every job that reached a printer is journalled. Only the decoded
// data is held while the printer is written to.
asio::awaitable<Reply> print_job(Job& job, const config::BridgeConfig& snapshot,
                                 const ServerContext& context) {
  auto decoded = base64::decode(job.data);
  release(job.data);
  if (!decoded || decoded->empty() || decoded->size() > limits::kMaxPrintBytes)
    co_return error_reply(Code::BadJob);
  const config::PrinterConfig* chosen = printer::find_printer(snapshot.printers, job.role);
  if (!chosen) co_return error_reply(Code::NoPrinter);
  const config::PrinterConfig target = *chosen;
  const auto data = std::make_shared<const base64::Bytes>(std::move(*decoded));
  const auto outcome = co_await printer::run_print_job(target, data, context.retry_delays);

  JobRecord record;
  record.at = unix_seconds_now();
  record.role = job.role;
  record.printer = target.name;
  record.bytes = data->size();
  record.ok = outcome.has_value();
  record.attempts = outcome ? *outcome : static_cast<std::uint32_t>(1 + context.retry_delays.size());
  if (!outcome) record.error = outcome.error();
  JobLog::push(*context.job_log, std::move(record));

  if (!outcome) co_return error_reply(outcome.error());
  co_return Reply{{"ok", true}, {"attempts", *outcome}};
}

// The blocking body of a fiscal job, on the fiscal printer's worker. The journal's lock is
// held from before the link opens until the reply is made, so fiscal jobs of all connections
// reach the printer one at a time and each sees what the one before it left.
reply::Outcome server_fiscal_job(const config::FiscalConfig& config, const fiscal::Job& job,
                                 Guarded<fiscal::FiscalJournal>& journal) {
  return journal.with([&](fiscal::FiscalJournal& locked) {
    return fiscal::run_fiscal_job(config, job, locked, kFiscalJobTimeout);
  });
}

// The journal's record of a fiscal job, from how the job ended: `error` is its failure's code.
JobRecord fiscal_record(std::string_view action, const std::string& printer,
                        const std::optional<std::string>& error) {
  JobRecord record;
  record.at = unix_seconds_now();
  record.role = "fiscal " + std::string(action);
  record.printer = printer;
  record.bytes = 0;
  record.attempts = 1;
  record.ok = !error;
  record.error = error;
  return record;
}

asio::awaitable<Reply> fiscal_job(Job& job, const config::BridgeConfig& snapshot,
                                  const ServerContext& context) {
  if (!snapshot.fiscal) co_return error_reply(Code::NoFiscalPrinter);
  if (!job.fiscal) co_return error_reply(Code::BadJob);

  // The jobs of every connection wait for their turn at the fiscal printer's gate, holding no
  // thread, and each runs to its end whether its page stays or not.
  const std::string action(job.fiscal->action.text());
  auto work = [config = *snapshot.fiscal, request = std::move(*job.fiscal),
               journal = context.fiscal_journal] { return server_fiscal_job(config, request, *journal); };
  auto ran = co_await context.fiscal_printer.run(std::move(work));
  // A job that ended abnormally leaves the journal in its last whole state: every change to it
  // replaces the whole value.
  reply::Outcome outcome =
      ran ? std::move(*ran) : reply::failed(enums::text_of(fiscal::FiscalError::Kind::PrinterError));
  JobLog::push(*context.job_log, fiscal_record(action, snapshot.fiscal->name, outcome.error));
  co_return std::move(outcome.reply);
}

asio::awaitable<Reply> scale_job(const Job& job, const config::BridgeConfig& snapshot) {
  if (!snapshot.scale) co_return error_reply(Code::NoScale);
  co_return co_await scale::scale_action(*snapshot.scale, job.scale.requested());
}

}  // namespace

printer::Delays server_retry_delays() {
  return {std::chrono::seconds(1), std::chrono::seconds(3)};
}

ServerContext new_server_context(Shared<config::BridgeConfig> config, Shared<JobLog> job_log,
                                 printer::Delays retry_delays) {
  return {std::move(config), std::move(job_log), std::move(retry_delays),
          std::make_shared<Guarded<fiscal::FiscalJournal>>(), device::Gate()};
}

Result<Job> read_job(std::string_view text) {
  auto document = strict_json::parse_strict(
      text, {.max_depth = limits::kMaxJobDepth, .max_values = limits::kMaxJobValues});
  if (!document) return fail(document.error());
  // Reading takes the texts over from the parsed value: the data is not copied.
  return strict_json::read_value<Job>(document->value, &*document);
}

nlohmann::json printer_list_reply(const std::vector<config::PrinterConfig>& printers) {
  Value list = Value::array();
  for (const auto& printer : printers) list.push_back({{"role", printer.role}, {"name", printer.name}});
  return list;
}

asio::awaitable<std::optional<Reply>> dispatch_job(std::string text, const ServerContext& context,
                                                   PageDeparture& departure) {
  auto job = read_job(text);
  release(text);
  if (!job) co_return error_reply(Code::BadJob);
  const config::BridgeConfig snapshot = context.config->copy();
  switch (job->type) {
    case JobType::Print:
      co_return co_await print_job(*job, snapshot, context);
    case JobType::Status:
      co_return status_reply(snapshot);
    case JobType::Fiscal:
      co_return co_await fiscal_job(*job, snapshot, context);
    case JobType::Scale:
      co_return co_await departure.unless_gone(scale_job(*job, snapshot));
  }
  co_return error_reply(Code::BadJob);
}

}  // namespace server
