#pragma once
// Reading the arguments of a page call by key. A failure is the shell's argument error, which
// names the command and the key and carries the reader's message; the command body then does
// not run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/config.hpp"
#include "common/result.hpp"

namespace app {

class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  // Required keys.
  Result<std::string> text(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::vector<config::PrinterConfig>> printers(std::string_view key) const;

  // Optional keys: absent or null is none; anything but an object is refused by the record's
  // reader.
  Result<std::optional<config::FiscalConfig>> fiscal(std::string_view key) const;
  Result<std::optional<config::ScaleConfig>> scale(std::string_view key) const;

 private:
  enum class Need { Required, Optional };

  // The value under `key` read by `read_value`; a missing optional key, or null, is none.
  template <class T, class ReadValue>
  Result<T> read(std::string_view key, Need need, const ReadValue& read_value) const;
  std::string error(std::string_view key, std::string_view message) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace app
