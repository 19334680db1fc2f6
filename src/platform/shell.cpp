#include "platform/shell.hpp"

#include <atomic>
#include <utility>

namespace platform {

struct Responder::Call {
  Call(std::string command, Settle settle) : command(std::move(command)), settle(std::move(settle)) {}

  std::string command;
  Settle settle;
  std::atomic<bool> settled{false};

  void answer(bool ok, std::string payload) {
    if (!settled.exchange(true)) settle(ok, std::move(payload));
  }

  ~Call() { answer(false, "command " + command + " gave no answer"); }
};

Responder::Responder(std::string command, Settle settle)
    : call_(std::make_shared<Call>(std::move(command), std::move(settle))) {}

void Responder::resolve(const nlohmann::json& value) const {
  // A command's text from a device may carry bytes that are not UTF-8; the page gets them
  // replaced rather than no answer at all.
  call_->answer(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) const {
  call_->answer(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Responder::reject(std::string error) const {
  call_->answer(false, std::move(error));
}

std::string command_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view message) {
  std::string text = "command ";
  text.append(command).append(": argument ").append(key).append(" cannot be read: ").append(message);
  return text;
}

}  // namespace platform
