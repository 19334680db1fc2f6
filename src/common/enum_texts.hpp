#pragma once
// The texts of an enumeration's values, written once. An enumeration E whose values run from 0
// without a gap names its texts, in the order of its values, by a function that
// argument-dependent lookup finds:
//   std::span<const std::string_view> texts_of(E);
// The strict JSON reader reads E from that table; text_of and from_text below turn a value
// into its text and back, and Choice keeps a text that may name none of the values.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace enums {

template <class E>
concept Named = std::is_enum_v<E> && requires(E value) {
  { texts_of(value) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <Named E>
std::string_view text_of(E value) {
  const std::span<const std::string_view> texts = texts_of(value);
  return texts[static_cast<std::size_t>(value)];
}

// The value whose text is exactly `text`, case included; none for any other text.
template <Named E>
std::optional<E> from_text(std::string_view text) {
  const std::span<const std::string_view> texts = texts_of(E{});
  const auto found = std::find(texts.begin(), texts.end(), text);
  if (found == texts.end()) return std::nullopt;
  return static_cast<E>(found - texts.begin());
}

// A text sent where one of E's texts belongs, read once: the value it names, or any other text
// as it was sent, kept for a refusal that comes later and for a record that names it.
template <Named E>
class Choice {
 public:
  Choice() = default;
  Choice(E value) : choice_(value) {}
  explicit Choice(std::string text) {
    if (const auto value = from_text<E>(text))
      choice_ = *value;
    else
      choice_ = std::move(text);
  }

  // None for a text that names no value.
  std::optional<E> value() const {
    if (const E* value = std::get_if<E>(&choice_)) return *value;
    return std::nullopt;
  }

  std::string_view text() const {
    if (const E* value = std::get_if<E>(&choice_)) return text_of(*value);
    return std::get<std::string>(choice_);
  }

  bool operator==(const Choice&) const = default;

 private:
  std::variant<E, std::string> choice_;
};

}  // namespace enums
