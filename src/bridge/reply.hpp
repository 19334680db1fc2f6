#pragma once
// Reply objects: every answer on the WebSocket is a JSON object with "ok"; a failure adds
// "error" (a snake_case code) and, where its job says so, "detail". nlohmann::json keeps
// object keys in ascending byte order, which is the order replies are written in.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace reply {

using Reply = nlohmann::json;

// The codes the bridge's own code fails with. The fiscal drivers' codes are the texts of
// fiscal::FiscalError::Kind, and a print's come from its transport.
enum class Code {
  BadJob,
  NoPrinter,
  NoFiscalPrinter,
  NoScale,
  UnsupportedPrinter,
  Interrupted,
  ScaleOffline,
  ScaleUnsupported,
  ScaleUnstable,
  ScaleProtocol,
  ScaleBadReading,
  ScaleOverload,
  ScaleUnder,
  ScaleFault,
  TerminalHostNotAllowed,
  TerminalUnreachable,
  Closed,
  Timeout,
  FrameGarbage,
  FrameTooLong,
};

// The codes' texts, in the order of Code.
std::span<const std::string_view> texts_of(Code);

// {"ok": false, "error": code}, plus "detail" when one is given.
Reply error_reply(std::string_view code, std::optional<std::string> detail = std::nullopt);
Reply error_reply(Code code, std::optional<std::string> detail = std::nullopt);

// A reply with the code it fails with beside it (none for a success), for a caller that keeps a
// record of the job: the code is taken where the reply is made, never read back from it.
struct Outcome {
  Reply reply;
  std::optional<std::string> error;
};

Outcome succeeded(Reply reply);
// error_reply(code, detail), with its code.
Outcome failed(std::string_view code, std::optional<std::string> detail = std::nullopt);
Outcome failed(Code code, std::optional<std::string> detail = std::nullopt);

// The reply as it goes on the wire: compact, keys in ascending byte order.
std::string write_reply(const Reply& reply);

}  // namespace reply
