#include "bridge/fiscal/job.hpp"

#include <array>
#include <limits>

namespace fiscal {
namespace {

using nlohmann::json;

// One field of a record: how it is read into the record, and whether it may be absent.
template <class R>
struct Field {
  const char* name;
  bool required;
  Result<void> (*read)(const json& value, R& record);
};

Result<std::string> read_text(const json& value) {
  if (!value.is_string()) return fail("expected a string");
  // The text and the error are both strings: say which one this is.
  return Result<std::string>(boost::system::in_place_value, value.get<std::string>());
}

// Integers only: 100.0, 1e2 and "100" are refused, as is anything beyond i64.
Result<std::int64_t> read_money(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail("integer out of range");
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail("expected an integer");
}

Result<std::optional<std::string>> read_optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

template <class T, class ReadItem>
Result<std::vector<T>> read_list(const json& value, ReadItem read_item) {
  if (!value.is_array()) return fail("expected an array");
  std::vector<T> items;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = read_item(value[i]);
    if (!item) return fail("[" + std::to_string(i) + "]: " + item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

Result<std::map<std::string, std::string>> read_rates(const json& value) {
  if (!value.is_object()) return fail("expected an object");
  std::map<std::string, std::string> rates;
  for (const auto& [letter, rate] : value.items()) {
    auto text = read_text(rate);
    if (!text) return fail(letter + ": " + text.error());
    rates.emplace(letter, std::move(*text));
  }
  return rates;
}

// Stores a successfully read value into the record's member.
template <class T>
Result<void> store(Result<T> read, T& member) {
  if (!read) return fail(read.error());
  member = std::move(*read);
  return {};
}

template <class R, std::size_t N>
Result<R> read_record(const json& value, const std::array<Field<R>, N>& fields) {
  R record;
  const auto read_field = [&](const Field<R>& field, const json* element) -> Result<void> {
    if (element == nullptr) {
      if (field.required) return fail(std::string(field.name) + ": missing");
      return {};
    }
    if (auto r = field.read(*element, record); !r) return fail(std::string(field.name) + ": " + r.error());
    return {};
  };
  if (value.is_object()) {
    for (const Field<R>& field : fields) {
      const auto it = value.find(field.name);
      if (auto r = read_field(field, it == value.end() ? nullptr : &*it); !r) return fail(r.error());
    }
  } else if (value.is_array()) {
    if (value.size() > N) return fail("too many elements");
    for (std::size_t i = 0; i < N; ++i) {
      if (auto r = read_field(fields[i], i < value.size() ? &value[i] : nullptr); !r) return fail(r.error());
    }
  } else {
    return fail("expected an object or an array");
  }
  return record;
}

Result<Line> read_line(const json& value) {
  static constexpr std::array<Field<Line>, 7> kFields{{
      {"name", true, [](const json& v, Line& l) { return store(read_text(v), l.name); }},
      {"quantity", true, [](const json& v, Line& l) { return store(read_text(v), l.quantity); }},
      {"unit_price", true, [](const json& v, Line& l) { return store(read_money(v), l.unit_price); }},
      {"gross", true, [](const json& v, Line& l) { return store(read_money(v), l.gross); }},
      {"discount", false, [](const json& v, Line& l) { return store(read_money(v), l.discount); }},
      {"total", true, [](const json& v, Line& l) { return store(read_money(v), l.total); }},
      {"letter", true, [](const json& v, Line& l) { return store(read_text(v), l.letter); }},
  }};
  return read_record(value, kFields);
}

Result<Payment> read_payment(const json& value) {
  static constexpr std::array<Field<Payment>, 2> kFields{{
      {"form", true, [](const json& v, Payment& p) { return store(read_text(v), p.form); }},
      {"amount", true, [](const json& v, Payment& p) { return store(read_money(v), p.amount); }},
  }};
  return read_record(value, kFields);
}

Result<Receipt> read_receipt(const json& value) {
  static constexpr std::array<Field<Receipt>, 5> kFields{{
      {"lines", true,
       [](const json& v, Receipt& r) { return store(read_list<Line>(v, read_line), r.lines); }},
      {"total", true, [](const json& v, Receipt& r) { return store(read_money(v), r.total); }},
      {"payments", true,
       [](const json& v, Receipt& r) { return store(read_list<Payment>(v, read_payment), r.payments); }},
      {"change", false, [](const json& v, Receipt& r) { return store(read_money(v), r.change); }},
      {"buyer_nip", false,
       [](const json& v, Receipt& r) { return store(read_optional_text(v), r.buyer_nip); }},
  }};
  return read_record(value, kFields);
}

Result<std::optional<Receipt>> read_optional_receipt(const json& value) {
  if (value.is_null()) return std::optional<Receipt>();
  auto receipt = read_receipt(value);
  if (!receipt) return fail(receipt.error());
  return std::optional<Receipt>(std::move(*receipt));
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return fail("expected true or false");
  return value.get<bool>();
}

}  // namespace

Result<Job> job_from_value(const json& value) {
  static constexpr std::array<Field<Job>, 7> kFields{{
      {"action", true, [](const json& v, Job& j) { return store(read_text(v), j.action); }},
      {"order_id", false, [](const json& v, Job& j) { return store(read_optional_text(v), j.order_id); }},
      {"receipt", false, [](const json& v, Job& j) { return store(read_optional_receipt(v), j.receipt); }},
      {"rates", false, [](const json& v, Job& j) { return store(read_rates(v), j.rates); }},
      {"cashier", false, [](const json& v, Job& j) { return store(read_optional_text(v), j.cashier); }},
      {"lines", false,
       [](const json& v, Job& j) { return store(read_list<std::string>(v, read_text), j.lines); }},
      {"checked", false, [](const json& v, Job& j) { return store(read_bool(v), j.checked); }},
  }};
  return read_record(value, kFields);
}

}  // namespace fiscal
