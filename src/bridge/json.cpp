#include "bridge/json.hpp"

#include <vector>

namespace json {
namespace {

using nlohmann::json;

// Builds the value like nlohmann's DOM parser, and records repeated keys and nesting depth.
class StrictBuilder {
 public:
  explicit StrictBuilder(ParseOptions options) : options_(options) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    const Level& level = levels_.back();
    if (level.value->contains(k)) document_.repeated_keys.emplace(level.pointer, k);
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return fail(without_exception_id(ex.what()));
  }

  Document take() { return std::move(document_); }
  const std::string& error() const { return error_; }

 private:
  struct Level {
    json* value;
    std::string pointer;
  };

  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> "parse error at ..."
  static std::string without_exception_id(std::string text) {
    if (!text.empty() && text.front() == '[') {
      const auto end = text.find("] ");
      if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
  }

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Places a value where the parser stands and returns it with its pointer.
  std::pair<json*, std::string> place(json&& v) {
    if (levels_.empty()) {
      document_.value = std::move(v);
      return {&document_.value, ""};
    }
    Level& parent = levels_.back();
    if (parent.value->is_array()) {
      const std::string pointer = parent.pointer + "/" + std::to_string(parent.value->size());
      parent.value->push_back(std::move(v));
      return {&parent.value->back(), pointer};
    }
    json& slot = (*parent.value)[pending_key_];
    slot = std::move(v);
    return {&slot, child_pointer(parent.pointer, pending_key_)};
  }

  template <class V>
  bool put(V&& v) {
    place(json(std::forward<V>(v)));
    return true;
  }

  bool open(json&& container) {
    if (options_.max_depth != 0 && levels_.size() >= options_.max_depth)
      return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
    auto [slot, pointer] = place(std::move(container));
    levels_.push_back({slot, std::move(pointer)});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  ParseOptions options_;
  Document document_;
  std::vector<Level> levels_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::string child_pointer(const std::string& object_pointer, std::string_view key) {
  std::string pointer = object_pointer + "/";
  for (char c : key) {
    if (c == '~')
      pointer += "~0";
    else if (c == '/')
      pointer += "~1";
    else
      pointer += c;
  }
  return pointer;
}

Result<Document> parse_strict(std::string_view text, ParseOptions options) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not allowed");
  StrictBuilder builder(options);
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

}  // namespace json
