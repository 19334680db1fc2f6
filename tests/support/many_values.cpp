#include "support/many_values.hpp"

#include <algorithm>

namespace test_support {
namespace {

// A fiscal receipt's line: the object and its seven members.
constexpr std::string_view kReceiptLine =
    R"({"name":"Bread roll","quantity":"1.000","unit_price":100,"gross":100,"discount":0,"total":100,"letter":"A"})";
constexpr std::size_t kReceiptLineValues = 8;
// Well inside the job reader's nesting bound.
constexpr std::size_t kChainDepth = 100;

// `count` copies of `item` between `open` and `close`, separated by commas.
std::string joined(char open, std::size_t count, std::string_view item, char close) {
  std::string text(1, open);
  text.reserve(2 + count * (item.size() + 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + close;
}

std::string keyed(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return text + "}";
}

// Chains of arrays, each at most kChainDepth deep, inside one array.
std::string nested(std::size_t inner) {
  std::string text = "[";
  while (inner > 0) {
    const std::size_t depth = std::min(inner, kChainDepth);
    if (text.size() > 1) text += ',';
    text += std::string(depth, '[') + std::string(depth, ']');
    inner -= depth;
  }
  return text + "]";
}

// Whole lines, then zeros for what is left.
std::string receipt_lines(std::size_t inner) {
  std::string text = "[";
  for (; inner > 0; text += ',') {
    const bool line = inner >= kReceiptLineValues;
    text += line ? kReceiptLine : "0";
    inner -= line ? kReceiptLineValues : 1;
  }
  if (text.size() > 1) text.pop_back();
  return text + "]";
}

}  // namespace

std::string_view shape_name(ValueShape shape) {
  switch (shape) {
    case ValueShape::numbers:
      return "numbers";
    case ValueShape::empty_objects:
      return "empty_objects";
    case ValueShape::keyed:
      return "keyed";
    case ValueShape::nested:
      return "nested";
    case ValueShape::receipt_lines:
      return "receipt_lines";
  }
  return "unknown";
}

std::string value_of(ValueShape shape, std::size_t values) {
  const std::size_t inner = values - 1;
  switch (shape) {
    case ValueShape::numbers:
      return joined('[', inner, "0", ']');
    case ValueShape::empty_objects:
      return joined('[', inner, "{}", ']');
    case ValueShape::keyed:
      return keyed(inner);
    case ValueShape::nested:
      return nested(inner);
    case ValueShape::receipt_lines:
      return receipt_lines(inner);
  }
  return {};
}

std::string job_with_values(std::string_view type, ValueShape shape, std::size_t values) {
  // The message's object and its "type" are two of them.
  return R"({"type":")" + std::string(type) + R"(","x":)" + value_of(shape, values - 2) + "}";
}

}  // namespace test_support
