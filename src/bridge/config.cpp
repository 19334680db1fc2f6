#include "bridge/config.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <limits>
#include <random>
#include <span>
#include <type_traits>
#include <utility>

#include "common/json.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace config {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Texts = std::span<const std::string_view>;

// The texts of enumerations and tags, in the order of their values and variants.
constexpr std::array<std::string_view, 4> kScaleProtocols = {"cas", "toledo", "nci", "continuous"};
constexpr std::array<std::string_view, 4> kScaleUnits = {"kg", "g", "lb", "oz"};
constexpr std::array<std::string_view, 3> kParities = {"none", "even", "odd"};
constexpr std::array<std::string_view, 3> kPrinterKinds = {"network", "path", "system"};
constexpr std::array<std::string_view, 2> kFiscalLinks = {"network", "serial"};
constexpr std::array<std::string_view, 3> kScaleLinks = {"network", "serial", "simulator"};

static_assert(std::variant_size_v<PrinterKind> == kPrinterKinds.size());
static_assert(std::variant_size_v<FiscalLink> == kFiscalLinks.size());
static_assert(std::variant_size_v<ScaleLink> == kScaleLinks.size());

Texts texts_of(ScaleProtocol) {
  return kScaleProtocols;
}
Texts texts_of(ScaleUnit) {
  return kScaleUnits;
}
Texts texts_of(Parity) {
  return kParities;
}

template <class E>
std::string_view text_of(E value) {
  return texts_of(value)[static_cast<std::size_t>(value)];
}

// ---------------------------------------------------------------------------------------------
// Reading. Both the file's text and values parsed elsewhere go through the same readers; only
// a parsed text can repeat a key, so only it comes with a Document to ask.

// A value being read: where it sits in the document and how error texts name it.
struct Node {
  const Json& value;
  const json::Document* document;  // null for a value parsed elsewhere
  std::string pointer;
  std::string label;

  std::string name_of(std::string_view key) const {
    return label.empty() ? std::string(key) : label + "." + std::string(key);
  }
  Node member(std::string_view key, const Json& member_value) const {
    return {member_value, document, json::child_pointer(pointer, key), name_of(key)};
  }
  Node element(std::size_t index) const {
    const std::string i = std::to_string(index);
    return {value[index], document, pointer + "/" + i, label + "[" + i + "]"};
  }
};

// The first problem found, if any.
using Problem = std::optional<std::string>;

// The offending value in an error text, short enough to read and still valid UTF-8.
std::string describe(const Json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  constexpr std::size_t kLimit = 40;
  if (text.size() > kLimit) {
    std::size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.replace(cut, std::string::npos, "...");
  }
  return text;
}

std::string mismatch(const Node& node, std::string_view expected) {
  return (node.label.empty() ? "" : node.label + ": ") + "expected " + std::string(expected) + ", found " +
         describe(node.value);
}

Problem read(const Node& node, std::string& out) {
  if (!node.value.is_string()) return mismatch(node, "a string");
  out = node.value.get_ref<const std::string&>();
  return std::nullopt;
}

template <std::unsigned_integral T>
Problem read(const Node& node, T& out) {
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  const Json& v = node.value;
  // The parser gives non-negative integers as unsigned; values built in code may hold them signed.
  const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (!whole || v.get<std::uint64_t>() > max)
    return mismatch(node, "an integer from 0 to " + std::to_string(max));
  out = static_cast<T>(v.get<std::uint64_t>());
  return std::nullopt;
}

// An enumeration or tag text: `index` becomes its place among `texts`.
Problem read_choice(const Node& node, Texts texts, std::size_t& index) {
  if (node.value.is_string()) {
    const auto found = std::find(texts.begin(), texts.end(), node.value.get_ref<const std::string&>());
    index = static_cast<std::size_t>(found - texts.begin());
    if (found != texts.end()) return std::nullopt;
  }
  std::string expected = "one of";
  for (std::size_t i = 0; i < texts.size(); ++i)
    expected.append(i == 0 ? " \"" : ", \"").append(texts[i]) += '"';
  return mismatch(node, expected);
}

template <class E>
requires std::is_enum_v<E> Problem read(const Node& node, E& out) {
  std::size_t index = 0;
  if (auto problem = read_choice(node, texts_of(E{}), index)) return problem;
  out = static_cast<E>(index);
  return std::nullopt;
}

Problem read(const Node& node, PrinterConfig& out);
Problem read(const Node& node, FiscalConfig& out);
Problem read(const Node& node, ScaleConfig& out);

template <class T>
Problem read(const Node& node, std::vector<T>& out) {
  if (!node.value.is_array()) return mismatch(node, "an array");
  out.assign(node.value.size(), T{});
  for (std::size_t i = 0; i < out.size(); ++i)
    if (auto problem = read(node.element(i), out[i])) return problem;
  return std::nullopt;
}

// null means none, like a missing key.
template <class T>
Problem read(const Node& node, std::optional<T>& out) {
  if (node.value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return read(node, out.emplace());
}

template <class Variant, std::size_t... I>
Variant alternative(std::size_t index, std::index_sequence<I...>) {
  constexpr std::array<Variant (*)(), sizeof...(I)> makers = {
      +[]() -> Variant { return std::variant_alternative_t<I, Variant>{}; }...};
  return makers[index]();
}

// The members of one object, read in order; after the first problem the rest is skipped.
class ObjectReader {
 public:
  explicit ObjectReader(const Node& node) : node_(node) {
    if (!node.value.is_object()) problem_ = mismatch(node, "an object");
  }

  template <class T>
  void required(std::string_view key, T& out) {
    member(key, true, [&](const Node& value) { return read(value, out); });
  }

  // A missing key leaves `out` at its default.
  template <class T>
  void optional(std::string_view key, T& out) {
    member(key, false, [&](const Node& value) { return read(value, out); });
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

  Problem problem() && { return std::move(problem_); }

 private:
  template <class ReadValue>
  void member(std::string_view key, bool needed, const ReadValue& read_value) {
    if (problem_) return;
    if (node_.document && node_.document->repeated(node_.pointer, std::string(key))) {
      problem_ = node_.name_of(key) + ": key given more than once";
      return;
    }
    const auto found = node_.value.find(key);
    if (found != node_.value.end())
      problem_ = read_value(node_.member(key, *found));
    else if (needed)
      problem_ = node_.name_of(key) + ": required key is missing";
  }

  const Node& node_;
  Problem problem_;
};

void read_members(ObjectReader& r, Network& out) {
  r.required("host", out.host);
  r.required("port", out.port);
}

void read_members(ObjectReader& r, Path& out) {
  r.required("path", out.path);
}

void read_members(ObjectReader& r, System& out) {
  r.required("queue", out.queue);
}

void read_members(ObjectReader& r, FiscalSerial& out) {
  r.required("path", out.path);
  r.required("baud", out.baud);
}

void read_members(ObjectReader& r, ScaleSerial& out) {
  r.required("path", out.path);
  r.required("baud", out.baud);
  r.optional("data_bits", out.data_bits);
  r.optional("parity", out.parity);
  r.optional("stop_bits", out.stop_bits);
}

void read_members(ObjectReader& r, Simulator& out) {
  r.required("grams", out.grams);
}

Problem read(const Node& node, PrinterConfig& out) {
  ObjectReader r(node);
  r.required("role", out.role);
  r.required("name", out.name);
  r.tagged("kind", kPrinterKinds, out.kind);
  return std::move(r).problem();
}

Problem read(const Node& node, FiscalConfig& out) {
  ObjectReader r(node);
  r.required("protocol", out.protocol);
  r.required("name", out.name);
  r.tagged("link", kFiscalLinks, out.link);
  return std::move(r).problem();
}

Problem read(const Node& node, ScaleConfig& out) {
  ObjectReader r(node);
  r.required("name", out.name);
  r.optional("protocol", out.protocol);
  r.optional("request", out.request);
  r.optional("unit", out.unit);
  r.optional("decimals", out.decimals);
  r.optional("stable_count", out.stable_count);
  r.tagged("link", kScaleLinks, out.link);
  return std::move(r).problem();
}

Problem read(const Node& node, BridgeConfig& out) {
  ObjectReader r(node);
  r.required("token", out.token);
  r.required("port", out.port);
  r.required("allowed_origins", out.allowed_origins);
  r.required("printers", out.printers);
  r.optional("fiscal", out.fiscal);
  r.optional("scale", out.scale);
  return std::move(r).problem();
}

template <class T>
Result<T> read_root(const Json& value, const json::Document* document) {
  T out{};
  if (auto problem = read(Node{value, document, "", ""}, out)) return fail(std::move(*problem));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing: members in the order of the file's layout, tag after the record's own members.

void write_members(OrderedJson& out, const Network& v) {
  out["host"] = v.host;
  out["port"] = v.port;
}

void write_members(OrderedJson& out, const Path& v) {
  out["path"] = v.path;
}

void write_members(OrderedJson& out, const System& v) {
  out["queue"] = v.queue;
}

void write_members(OrderedJson& out, const FiscalSerial& v) {
  out["path"] = v.path;
  out["baud"] = v.baud;
}

void write_members(OrderedJson& out, const ScaleSerial& v) {
  out["path"] = v.path;
  out["baud"] = v.baud;
  out["data_bits"] = v.data_bits;
  out["parity"] = to_text(v.parity);
  out["stop_bits"] = v.stop_bits;
}

void write_members(OrderedJson& out, const Simulator& v) {
  out["grams"] = v.grams;
}

template <class Variant>
void write_tagged(OrderedJson& out, const std::string& key, Texts tags, const Variant& value) {
  out[key] = tags[value.index()];
  std::visit([&](const auto& variant) { write_members(out, variant); }, value);
}

template <class Record>
OrderedJson serialize_or_null(const std::optional<Record>& record) {
  return record ? record->serialize() : OrderedJson(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Allowed sites.

// The UTF-8 forms of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool drop_leading_white_space(std::string_view& text) {
  for (const auto space : kWhiteSpace) {
    if (text.starts_with(space)) {
      text.remove_prefix(space.size());
      return true;
    }
  }
  return false;
}

bool drop_trailing_white_space(std::string_view& text) {
  for (const auto space : kWhiteSpace) {
    if (text.ends_with(space)) {
      text.remove_suffix(space.size());
      return true;
    }
  }
  return false;
}

std::string_view normalize_origin(std::string_view origin) {
  while (drop_leading_white_space(origin)) {
  }
  while (drop_trailing_white_space(origin)) {
  }
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return origin;
}

// ---------------------------------------------------------------------------------------------
// Pairing code.

std::mt19937_64 seeded_generator() {
  std::array<std::uint32_t, 16> seed{};
  platform::secure_random(seed);
  std::seed_seq sequence(seed.begin(), seed.end());
  return std::mt19937_64(sequence);
}

}  // namespace

std::string_view to_text(ScaleProtocol value) {
  return text_of(value);
}
std::string_view to_text(ScaleUnit value) {
  return text_of(value);
}
std::string_view to_text(Parity value) {
  return text_of(value);
}

Result<BridgeConfig> parse_config(std::string_view text) {
  auto document = json::parse_strict(text);
  if (!document) return fail(document.error());
  return read_root<BridgeConfig>(document->value, &*document);
}

Result<std::vector<PrinterConfig>> printers_from_value(const nlohmann::json& value) {
  return read_root<std::vector<PrinterConfig>>(value, nullptr);
}

Result<PrinterConfig> printer_from_value(const nlohmann::json& value) {
  return read_root<PrinterConfig>(value, nullptr);
}

Result<FiscalConfig> fiscal_from_value(const nlohmann::json& value) {
  return read_root<FiscalConfig>(value, nullptr);
}

Result<ScaleConfig> scale_from_value(const nlohmann::json& value) {
  return read_root<ScaleConfig>(value, nullptr);
}

nlohmann::ordered_json PrinterConfig::serialize() const {
  OrderedJson out = OrderedJson::object();
  out["role"] = role;
  out["name"] = name;
  write_tagged(out, "kind", kPrinterKinds, kind);
  return out;
}

nlohmann::ordered_json FiscalConfig::serialize() const {
  OrderedJson out = OrderedJson::object();
  out["protocol"] = protocol;
  out["name"] = name;
  write_tagged(out, "link", kFiscalLinks, link);
  return out;
}

nlohmann::ordered_json ScaleConfig::serialize() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  out["protocol"] = to_text(protocol);
  out["request"] = request;
  out["unit"] = to_text(unit);
  out["decimals"] = decimals;
  out["stable_count"] = stable_count;
  write_tagged(out, "link", kScaleLinks, link);
  return out;
}

BridgeConfig BridgeConfig::make_default() {
  BridgeConfig config;
  config.token = generate_pairing_code();
  return config;
}

nlohmann::ordered_json BridgeConfig::serialize() const {
  OrderedJson out = OrderedJson::object();
  out["token"] = token;
  out["port"] = port;
  out["allowed_origins"] = allowed_origins;
  out["printers"] = OrderedJson::array();
  for (const auto& printer : printers) out["printers"].push_back(printer.serialize());
  out["fiscal"] = serialize_or_null(fiscal);
  out["scale"] = serialize_or_null(scale);
  return out;
}

std::string write_config(const BridgeConfig& config) {
  // Texts that are not UTF-8 can only come from code, never from a reader; they are written with
  // replacement characters rather than failing the save.
  return config.serialize().dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<void> save_config(const std::filesystem::path& path, const BridgeConfig& config) {
  return platform::replace_file(path, write_config(config));
}

std::vector<std::string> normalize_origins(const std::vector<std::string>& origins) {
  std::vector<std::string> normalized;
  for (const auto& origin : origins) {
    const std::string_view kept = normalize_origin(origin);
    if (!kept.empty()) normalized.emplace_back(kept);
  }
  return normalized;
}

std::string generate_pairing_code() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  thread_local std::mt19937_64 generator = seeded_generator();
  std::uniform_int_distribution<std::size_t> index(0, kAlphabet.size() - 1);
  std::string code;
  for (int i = 0; i < 8; ++i) code += kAlphabet[index(generator)];
  return code;
}

}  // namespace config
