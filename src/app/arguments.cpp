#include "app/arguments.hpp"

#include <string>

#include "platform/shell.hpp"

namespace app {
namespace {

std::string mismatch(std::string_view expected, const nlohmann::json& found) {
  return "expected " + std::string(expected) + ", found " + found.type_name();
}

}  // namespace

std::string Arguments::error(std::string_view key, std::string_view message) const {
  return platform::invalid_argument(command_, key, message);
}

Result<const nlohmann::json*> Arguments::find(std::string_view key) const {
  // Arguments that are no object cannot be read at all; in particular they do not mean "none".
  if (!args_.is_object()) return fail(error(key, mismatch("an object of arguments", args_)));
  const auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

Result<const nlohmann::json*> Arguments::required(std::string_view key) const {
  auto value = find(key);
  if (value && !*value) return fail(error(key, "missing required key"));
  return value;
}

Result<const nlohmann::json*> Arguments::optional(std::string_view key) const {
  auto value = find(key);
  if (value && *value && (*value)->is_null()) return static_cast<const nlohmann::json*>(nullptr);
  return value;
}

Result<std::string> Arguments::text(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(error(key, mismatch("a string", **value)));
  return Result<std::string>(boost::system::in_place_value, (*value)->get<std::string>());
}

Result<std::vector<std::string>> Arguments::texts(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  const nlohmann::json& list = **value;
  if (!list.is_array()) return fail(error(key, mismatch("an array of strings", list)));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string())
      return fail(error(key, "[" + std::to_string(i) + "]: " + mismatch("a string", list[i])));
    out.push_back(list[i].get<std::string>());
  }
  return out;
}

Result<std::vector<config::PrinterConfig>> Arguments::printers(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  auto read = config::printers_from_value(**value);
  if (!read) return fail(error(key, read.error()));
  return read;
}

template <class T>
Result<std::optional<T>> Arguments::optional_record(std::string_view key,
                                                    Result<T> (*reader)(const nlohmann::json&)) const {
  auto value = optional(key);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<T>();
  auto read = reader(**value);
  if (!read) return fail(error(key, read.error()));
  return std::optional<T>(std::move(*read));
}

Result<std::optional<config::FiscalConfig>> Arguments::fiscal(std::string_view key) const {
  return optional_record(key, &config::fiscal_from_value);
}

Result<std::optional<config::ScaleConfig>> Arguments::scale(std::string_view key) const {
  return optional_record(key, &config::scale_from_value);
}

}  // namespace app
