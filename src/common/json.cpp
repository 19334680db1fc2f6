#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
// Boost.JSON's compiled parts (error texts) live in this one translation unit, so no library is linked.
#include <boost/json/src.hpp>

namespace json {
namespace {

using boost::json::error_code;
using boost::json::string_view;
using nlohmann::json;

// Boost's parser descends recursively, so even "no limit" keeps the machine stack bounded.
constexpr std::size_t kDeepestAllowed = 1000;

// Receives Boost.JSON's parse events and builds the value like nlohmann's DOM parser would,
// recording repeated keys. Numbers keep nlohmann's types: non-negative integers unsigned,
// negative ones (and "-0") signed, anything with a fraction or exponent a float.
class StrictBuilder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) { return open(json::object()); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(json::array()); }
  bool on_array_end(std::size_t, error_code&) { return close(); }

  bool on_key_part(string_view part, std::size_t, error_code&) {
    key_.append(part);
    return true;
  }
  bool on_key(string_view last, std::size_t, error_code&) {
    key_.append(last);
    const Level& level = levels_.back();
    if (level.value->contains(key_)) document_.repeated_keys.emplace(level.pointer, key_);
    return true;
  }

  bool on_string_part(string_view part, std::size_t, error_code&) {
    string_.append(part);
    return true;
  }
  bool on_string(string_view last, std::size_t, error_code&) {
    if (string_.empty()) return put(std::string(last));
    string_.append(last);
    put(std::move(string_));
    string_.clear();
    return true;
  }

  bool on_number_part(string_view part, error_code&) {
    number_.append(part);
    return true;
  }
  bool on_int64(std::int64_t v, string_view last, error_code&) {
    const bool negative = number_.empty() ? last.starts_with('-') : number_.starts_with('-');
    number_.clear();
    if (negative) return put(static_cast<json::number_integer_t>(v));
    return put(static_cast<json::number_unsigned_t>(v));
  }
  bool on_uint64(std::uint64_t v, string_view, error_code&) {
    number_.clear();
    return put(static_cast<json::number_unsigned_t>(v));
  }
  bool on_double(double v, string_view last, error_code& ec);

  bool on_bool(bool v, error_code&) { return put(v); }
  bool on_null(error_code&) { return put(nullptr); }
  // Comments are off in the parser options; these only complete the handler interface.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  Document take() { return std::move(document_); }
  const std::string& error() const { return error_; }

 private:
  struct Level {
    json* value;
    std::string pointer;
  };

  // Places a value where the parser stands and returns where it went.
  json* place(json&& v) {
    if (levels_.empty()) {
      document_.value = std::move(v);
      return &document_.value;
    }
    json& parent = *levels_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    key_.clear();
    return &slot;
  }

  template <class V>
  bool put(V&& v) {
    place(json(std::forward<V>(v)));
    return true;
  }

  bool open(json&& container) {
    std::string pointer;
    if (!levels_.empty()) {
      const Level& parent = levels_.back();
      pointer = parent.value->is_array() ? parent.pointer + "/" + std::to_string(parent.value->size())
                                         : child_pointer(parent.pointer, key_);
    }
    levels_.push_back({place(std::move(container)), std::move(pointer)});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  bool refuse(std::string text, error_code& ec) {
    error_ = std::move(text);
    ec = boost::json::error::syntax;
    return false;
  }

  Document document_;
  std::vector<Level> levels_;
  std::string key_;
  std::string string_;
  std::string number_;
  std::string error_;
};

// Boost's own conversion may be off by a unit in the last place; the standard library's is exact.
bool StrictBuilder::on_double(double v, string_view last, error_code& ec) {
  number_.append(last);
  double exact = 0;
  const auto [end, problem] = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
  if (problem == std::errc{}) v = exact;
  std::string text = std::move(number_);
  number_.clear();
  if (!std::isfinite(v)) return refuse("number overflow parsing '" + text + "'", ec);
  return put(v);
}

// Line (from 1) and column (from 1) of the byte at `offset`.
std::string position(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto last_newline = before.rfind('\n');
  const auto column = last_newline == std::string_view::npos ? offset + 1 : offset - last_newline;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string describe(const error_code& ec, std::size_t max_depth) {
  if (ec == boost::json::error::too_deep)
    return "nesting deeper than " + std::to_string(max_depth) + " levels";
  return ec.message();
}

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
  boost::json::parse_options strict;  // no comments, no trailing commas, UTF-8 checked
  strict.max_depth = options.max_depth == 0 ? kDeepestAllowed : options.max_depth;
  boost::json::basic_parser<StrictBuilder> parser(strict);
  error_code ec;
  const std::size_t used = parser.write_some(/*more=*/false, text.data(), text.size(), ec);
  if (!ec && used == text.size()) return parser.handler().take();
  const std::string what =
      ec ? (parser.handler().error().empty() ? describe(ec, strict.max_depth) : parser.handler().error())
         : std::string("unexpected text after the value");
  return fail("parse error at " + position(text, used) + ": " + what);
}

}  // namespace json
