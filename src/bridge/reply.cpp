#include "bridge/reply.hpp"

#include <array>
#include <utility>

#include "common/enum_texts.hpp"

namespace reply {

std::span<const std::string_view> texts_of(Code) {
  static constexpr auto kCodes = std::to_array<std::string_view>({
      "bad_job",
      "no_printer",
      "no_fiscal_printer",
      "no_scale",
      "unsupported_printer",
      "interrupted",
      "scale_offline",
      "scale_unsupported",
      "scale_unstable",
      "scale_protocol",
      "scale_bad_reading",
      "scale_overload",
      "scale_under",
      "scale_fault",
      "terminal_host_not_allowed",
      "terminal_unreachable",
      "closed",
      "timeout",
      "frame_garbage",
      "frame_too_long",
  });
  static_assert(kCodes.size() == static_cast<std::size_t>(Code::FrameTooLong) + 1);
  return kCodes;
}

Reply error_reply(std::string_view code, std::optional<std::string> detail) {
  Reply reply = {{"ok", false}, {"error", code}};
  if (detail) reply["detail"] = std::move(*detail);
  return reply;
}

Reply error_reply(Code code, std::optional<std::string> detail) {
  return error_reply(enums::text_of(code), std::move(detail));
}

Outcome succeeded(Reply reply) {
  return {std::move(reply), std::nullopt};
}

Outcome failed(std::string_view code, std::optional<std::string> detail) {
  return {error_reply(code, std::move(detail)), std::string(code)};
}

Outcome failed(Code code, std::optional<std::string> detail) {
  return failed(enums::text_of(code), std::move(detail));
}

std::string write_reply(const Reply& reply) {
  // Texts from devices may carry bytes that are not UTF-8; replace them rather than fail.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace reply
