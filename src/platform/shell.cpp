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

const char* content_type(std::string_view key) {
  struct Type {
    std::string_view extension;
    const char* mime;
  };
  // The charset travels with the type: the page's texts are not all ASCII.
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  };
  for (const auto& type : kTypes) {
    if (key.ends_with(type.extension)) return type.mime;
  }
  return "application/octet-stream";
}

}  // namespace platform
