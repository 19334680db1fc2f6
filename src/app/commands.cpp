// The dispatcher of the page's calls: picks the command by its exact name, reads its
// arguments and answers through the shell's responder. Synchronous commands answer at once
// on the main thread; device commands run as tasks on the runtime and answer when done.

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "app/app.hpp"
#include "app/arguments.hpp"
#include "app/commands.hpp"
#include "bridge/runtime.hpp"
#include "common/enum_texts.hpp"

namespace app {
namespace {

// One page call as a command sees it.
struct Call {
  AppState& state;
  const boost::asio::any_io_executor& executor;
  Arguments args;
  const platform::Responder& responder;
};

void settle(const platform::Responder& responder, const Answer& answer) {
  if (answer) {
    responder.resolve_ordered(*answer);
  } else {
    responder.reject(answer.error());
  }
}

// The saves resolve with null.
void settle(const platform::Responder& responder, const Result<void>& saved) {
  settle(responder, saved ? resolved(nullptr) : Answer(fail(saved.error())));
}

std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the command ended abnormally";
  }
}

boost::asio::awaitable<void> settle_when_done(boost::asio::awaitable<Answer> task,
                                              platform::Responder responder) {
  settle(responder, co_await std::move(task));
}

// A device command that fails by an exception (a blocking task that ended abnormally) is
// rejected with the exception's text; one that is cancelled is rejected by the responder.
void spawn(const Call& call, boost::asio::awaitable<Answer> task) {
  // On one loop of the runtime, run by one thread: a print races its attempt against a
  // deadline, and the two completions must not run at once on two threads.
  boost::asio::co_spawn(runtime::next_loop(call.executor), settle_when_done(std::move(task), call.responder),
                        [responder = call.responder](std::exception_ptr error) {
                          if (error) responder.reject(failure_text(error));
                        });
}

void run_status(Call& call) {
  call.responder.resolve_ordered(status(call.state));
}

void run_save_settings(Call& call) {
  // The first argument that cannot be read decides the rejection.
  auto printers = call.args.printers("printers");
  if (!printers) return call.responder.reject(printers.error());
  auto origins = call.args.texts("allowedOrigins");
  if (!origins) return call.responder.reject(origins.error());
  settle(call.responder, save_settings(call.state, std::move(*printers), *origins));
}

void run_save_fiscal(Call& call) {
  auto fiscal = call.args.fiscal("fiscal");
  if (!fiscal) return call.responder.reject(fiscal.error());
  settle(call.responder, save_fiscal(call.state, std::move(*fiscal)));
}

void run_save_scale(Call& call) {
  auto scale = call.args.scale("scale");
  if (!scale) return call.responder.reject(scale.error());
  settle(call.responder, save_scale(call.state, std::move(*scale)));
}

void run_new_pairing_code(Call& call) {
  auto code = new_pairing_code(call.state);
  settle(call.responder, code ? resolved(*code) : Answer(fail(code.error())));
}

void run_fiscal_status(Call& call) {
  spawn(call, fiscal_status(call.state.config));
}

void run_scale_read(Call& call) {
  spawn(call, run_scale_command(call.state.config, scale::ScaleAction::Read));
}

void run_scale_action(Call& call) {
  auto action = call.args.text("action");
  if (!action) return call.responder.reject(action.error());
  spawn(call, run_scale_command(call.state.config, enums::from_text<scale::ScaleAction>(*action)));
}

void run_test_print(Call& call) {
  auto role = call.args.text("role");
  if (!role) return call.responder.reject(role.error());
  spawn(call, test_print(call.state.config, std::move(*role)));
}

struct Command {
  std::string_view name;
  void (*run)(Call&);
};

constexpr std::array<Command, 9> kCommands = {{
    {"status", run_status},
    {"save_settings", run_save_settings},
    {"save_fiscal", run_save_fiscal},
    {"save_scale", run_save_scale},
    {"new_pairing_code", run_new_pairing_code},
    {"fiscal_status", run_fiscal_status},
    {"scale_read", run_scale_read},
    {"scale_action", run_scale_action},
    {"test_print", run_test_print},
}};

}  // namespace

bool invoke_handler(AppState& state, const boost::asio::any_io_executor& executor, std::string_view name,
                    nlohmann::json args, platform::Responder responder) {
  // Names match exactly, case included.
  const auto* command = std::ranges::find(kCommands, name, &Command::name);
  if (command == kCommands.end()) return false;
  Call call{state, executor, Arguments(command->name, std::move(args)), responder};
  command->run(call);
  return true;
}

}  // namespace app
