#pragma once
// Declarative reading of records from strict JSON: a record names its members once, in field
// order, and the reader checks types, widths, required keys, repeated keys and tags, and names
// the first problem it finds ("printers[0].port: expected an integer from 0 to 65535, found
// 70000"). Keys a record does not know are ignored, also when repeated.
//
// A record type R takes part by a function found by argument-dependent lookup:
//   void read_members(strict_json::RecordReader& r, R& out);
// optionally with the form it may be written in (an object whose known keys appear once, if not):
//   strict_json::RecordForm form_of(const R&);
// and an enumeration E (also a tag) by
//   std::span<const std::string_view> texts_of(E);  // its texts in the order of its values
//
// Reading takes texts and values over from the value it reads (a print job's data is up to
// 2 MiB and is not copied); a caller that must keep its value reads a copy.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/enum_texts.hpp"
#include "common/result.hpp"
#include "common/strict_json/document.hpp"

namespace strict_json {

using Texts = std::span<const std::string_view>;

// How an error text names the value it found: the value itself, cut short ("found 70000"), or
// only its JSON type ("found number").
enum class Found { Value, Type };

// A value being read: where it sits in its document and how error texts name it.
struct Node {
  nlohmann::json& value;
  const Document* document;  // null for a value parsed elsewhere, in which no key repeats
  std::string pointer;
  std::string label;
  Found found = Found::Value;

  std::string name_of(std::string_view key) const;
  Node member(std::string_view key, nlohmann::json& member_value) const;
  Node element(std::size_t index) const;
};

// The first problem found, if any.
using Problem = std::optional<std::string>;

// "label: expected ..., found ..." with the offending value cut short and kept valid UTF-8.
std::string mismatch(const Node& node, std::string_view expected);

Problem read(const Node& node, std::string& out);
Problem read(const Node& node, bool& out);
// Any JSON value.
Problem read(const Node& node, nlohmann::json& out);
// An enumeration or tag text: `index` becomes its place among `texts`.
Problem read_choice(const Node& node, Texts texts, std::size_t& index);

template <std::unsigned_integral T>
Problem read(const Node& node, T& out) {
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  const nlohmann::json& v = node.value;
  // The parser gives non-negative integers as unsigned; values built in code may hold them signed.
  const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (!whole || v.get<std::uint64_t>() > max)
    return mismatch(node, "an integer from 0 to " + std::to_string(max));
  out = static_cast<T>(v.get<std::uint64_t>());
  return std::nullopt;
}

// Negative integers too; never a fraction or an exponent.
template <std::signed_integral T>
Problem read(const Node& node, T& out) {
  constexpr std::int64_t min = std::numeric_limits<T>::min();
  constexpr std::int64_t max = std::numeric_limits<T>::max();
  const nlohmann::json& v = node.value;
  const bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                                           : v.is_number_integer() && v.get<std::int64_t>() >= min &&
                                                 v.get<std::int64_t>() <= max;
  if (!fits) return mismatch(node, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
  out = static_cast<T>(v.get<std::int64_t>());
  return std::nullopt;
}

template <class E>
requires std::is_enum_v<E> Problem read(const Node& node, E& out) {
  std::size_t index = 0;
  if (auto problem = read_choice(node, texts_of(E{}), index)) return problem;
  out = static_cast<E>(index);
  return std::nullopt;
}

// Any text; one that names none of E's values is kept as it is.
template <enums::Named E>
Problem read(const Node& node, enums::Choice<E>& out) {
  std::string text;
  if (auto problem = read(node, text)) return problem;
  out = enums::Choice<E>(std::move(text));
  return std::nullopt;
}

template <class T>
Problem read(const Node& node, std::vector<T>& out);

// An object of values by key; a key given twice counts once, with its last value.
template <class T, class Order>
Problem read(const Node& node, std::map<std::string, T, Order>& out);

// null means none, like a missing key.
template <class T>
Problem read(const Node& node, std::optional<T>& out);

class RecordReader;

template <class Record>
concept ReadableRecord = requires(RecordReader& r, Record& out) {
  read_members(r, out);
};

// How a record may be written.
struct RecordForm {
  // Also as an array of its members by position, missing trailing items taking their defaults.
  bool by_position = false;
  // A known key given twice in one object counts once, with its last value, as in a value
  // parsed without noting repeated keys; otherwise it is a problem.
  bool last_repeat_wins = false;
};

// The record's own form, or an object whose known keys appear once.
template <class Record>
RecordForm form_of_record() {
  if constexpr (requires(const Record& record) {
                  { form_of(record) } -> std::same_as<RecordForm>;
                })
    return form_of(Record{});
  else
    return {};
}

template <ReadableRecord Record>
Problem read(const Node& node, Record& out);

// How a problem names the member it lies in.
enum class MemberNames {
  // By its path from the record: "printers[0].port: expected ...", "name: required key is missing".
  Path,
  // Not at all, for a caller that names the member itself: "[0].port: expected ...", "missing
  // required key".
  Apart,
};

// The members of one record, read in field order; after the first problem the rest is skipped.
class RecordReader {
 public:
  explicit RecordReader(const Node& node, RecordForm form = {}, MemberNames names = MemberNames::Path);

  template <class T>
  void required(std::string_view key, T& out) {
    member(key, true, [&](const Node& value) { return read(value, out); });
  }

  // A missing key leaves `out` at its default.
  template <class T>
  void optional(std::string_view key, T& out) {
    member(key, false, [&](const Node& value) { return read(value, out); });
  }

  // Like optional, and a value that is no T counts as missing too: for a member whose user
  // asks only whether it holds a T, and where what else it holds is no problem of the record.
  template <class T>
  void lenient(std::string_view key, T& out) {
    member(key, false, [&](const Node& value) {
      if (read(value, out)) out = T{};
      return Problem();
    });
  }

  // A tagged union: the tag names the variant, whose members are further keys of this object.
  template <class Variant>
  void tagged(std::string_view key, Texts tags, Variant& out) {
    std::size_t index = 0;
    member(key, true, [&](const Node& value) { return read_choice(value, tags, index); });
    if (problem_) return;
    out = alternative<Variant>(index, std::make_index_sequence<std::variant_size_v<Variant>>{});
    std::visit([this](auto& variant) { read_members(*this, variant); }, out);
  }

  // The first problem, also an array longer than the record.
  Problem finish() &&;

 private:
  template <class Variant, std::size_t... I>
  static Variant alternative(std::size_t index, std::index_sequence<I...>) {
    constexpr std::array<Variant (*)(), sizeof...(I)> makers = {
        +[]() -> Variant { return std::variant_alternative_t<I, Variant>{}; }...};
    return makers[index]();
  }

  template <class ReadValue>
  void member(std::string_view key, bool needed, const ReadValue& read_value) {
    if (problem_) return;
    const auto value = find(key);
    if (problem_) return;
    if (value)
      problem_ = read_value(*value);
    else if (needed)
      problem_ =
          names_ == MemberNames::Apart ? "missing required key" : problem_at(key, "required key is missing");
  }

  // The member's value, or none when it is missing; a repeated key is a problem.
  std::optional<Node> find(std::string_view key);
  // How the member's own problems name it.
  std::string label_of(std::string_view key) const;
  std::string problem_at(std::string_view key, std::string_view problem) const;

  Node node_;
  RecordForm form_;
  MemberNames names_;
  bool by_position_ = false;
  std::size_t position_ = 0;
  Problem problem_;
};

template <class T>
Problem read(const Node& node, std::vector<T>& out) {
  if (!node.value.is_array()) return mismatch(node, "an array");
  out.assign(node.value.size(), T{});
  for (std::size_t i = 0; i < out.size(); ++i)
    if (auto problem = read(node.element(i), out[i])) return problem;
  return std::nullopt;
}

template <class T, class Order>
Problem read(const Node& node, std::map<std::string, T, Order>& out) {
  if (!node.value.is_object()) return mismatch(node, "an object");
  out.clear();
  for (auto& [key, value] : node.value.items())
    if (auto problem = read(node.member(key, value), out[key])) return problem;
  return std::nullopt;
}

template <class T>
Problem read(const Node& node, std::optional<T>& out) {
  if (node.value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return read(node, out.emplace());
}

template <ReadableRecord Record>
Problem read(const Node& node, Record& out) {
  RecordReader r(node, form_of_record<Record>());
  read_members(r, out);
  return std::move(r).finish();
}

// Reads a whole value as T; the value's texts are taken over.
template <class T>
Result<T> read_value(nlohmann::json& value, const Document* document, Found found = Found::Value) {
  T out{};
  if (auto problem = read(Node{value, document, "", "", found}, out)) return fail(std::move(*problem));
  // Built explicitly: a text value would convert to the error as well.
  return Result<T>(boost::system::in_place_value, std::move(out));
}

}  // namespace strict_json
