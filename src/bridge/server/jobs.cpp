#include "bridge/server/jobs.hpp"

#include <chrono>
#include <utility>

#include "bridge/base64.hpp"
#include "bridge/fiscal/factory.hpp"
#include "bridge/scale/scale.hpp"
#include "common/strict_json/records.hpp"

namespace server {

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
  r.optional("scale", out.scale);
}

namespace {

namespace asio = boost::asio;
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
  if (!decoded || decoded->empty() || decoded->size() > kMaxPrintBytes) co_return error_reply("bad_job");
  const config::PrinterConfig* chosen = printer::find_printer(snapshot.printers, job.role);
  if (!chosen) co_return error_reply("no_printer");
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
Reply server_fiscal_job(const config::FiscalConfig& config, const fiscal::Job& job,
                        Guarded<fiscal::FiscalJournal>& journal) {
  return journal.with([&](fiscal::FiscalJournal& locked) {
    return fiscal::run_fiscal_job(config, job, locked, kFiscalJobTimeout);
  });
}

JobRecord fiscal_record(const std::string& action, const std::string& printer, const Reply& reply) {
  JobRecord record;
  record.at = unix_seconds_now();
  record.role = "fiscal " + action;
  record.printer = printer;
  record.bytes = 0;
  record.attempts = 1;
  const auto ok = reply.find("ok");
  record.ok = ok != reply.end() && ok->is_boolean() && ok->get<bool>();
  const auto error = reply.find("error");
  if (error != reply.end() && error->is_string()) record.error = error->get<std::string>();
  return record;
}

asio::awaitable<Reply> fiscal_job(Job& job, const config::BridgeConfig& snapshot,
                                  const ServerContext& context) {
  if (!snapshot.fiscal) co_return error_reply("no_fiscal_printer");
  if (!job.fiscal) co_return error_reply("bad_job");

  // The jobs of every connection wait for their turn at the fiscal printer's gate, holding no
  // thread, and each runs to its end whether its page stays or not.
  const std::string action = job.fiscal->action;
  auto work = [config = *snapshot.fiscal, request = std::move(*job.fiscal),
               journal = context.fiscal_journal] { return server_fiscal_job(config, request, *journal); };
  auto ran = co_await context.fiscal_printer.run(std::move(work));
  // A job that ended abnormally leaves the journal in its last whole state: every change to it
  // replaces the whole value.
  Reply reply = ran ? std::move(*ran) : error_reply("printer_error");
  JobLog::push(*context.job_log, fiscal_record(action, snapshot.fiscal->name, reply));
  co_return reply;
}

// What a scale job asks for: {"action": "..."}. An "action" that is no text names none.
struct ScaleRequest {
  std::optional<std::string> action;
};

void read_members(strict_json::RecordReader& r, ScaleRequest& out) {
  r.lenient("action", out.action);
}

// The action the job's "scale" names; anything else reads the weight. The member was taken out
// of its message, so an "action" given twice counts with its last value. Reading takes the
// action's text over from the job.
std::string requested_scale_action(std::optional<Value>& scale) {
  if (!scale) return "read";
  auto request = strict_json::read_value<ScaleRequest>(*scale, nullptr);
  if (!request || !request->action) return "read";
  return std::move(*request->action);
}

asio::awaitable<Reply> scale_job(Job& job, const config::BridgeConfig& snapshot) {
  if (!snapshot.scale) co_return error_reply("no_scale");
  co_return co_await scale::scale_action(*snapshot.scale, requested_scale_action(job.scale));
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
  auto document = strict_json::parse_strict(text, {.max_depth = kMaxJobDepth, .max_values = kMaxJobValues});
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
  if (!job) co_return error_reply("bad_job");
  const config::BridgeConfig snapshot = context.config->copy();
  if (job->type == "print") co_return co_await print_job(*job, snapshot, context);
  if (job->type == "status") co_return status_reply(snapshot);
  if (job->type == "fiscal") co_return co_await fiscal_job(*job, snapshot, context);
  if (job->type == "scale") co_return co_await departure.unless_gone(scale_job(*job, snapshot));
  co_return error_reply("bad_job");
}

}  // namespace server
