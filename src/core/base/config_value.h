// A dynamically typed value as read from config.yaml: no value, boolean,
// integer, real, text, timestamp, list or mapping. Mappings keep their keys in
// insertion order; a key is itself a value (YAML allows `1:` or `true:` as
// keys), though every mapping the loader hands out is keyed by text.
//
// `repr()` renders a value in literal form for messages: texts quoted
// ('a', or "it's"), integers in decimal, reals in their shortest exact form
// with at least one decimal place (10.0, 0.005), True/False, None, lists as
// [a, b] and mappings as {'k': v}. A timestamp shows as it was written, and
// an integer too long for 64 bits by all its digits.
#ifndef SG_CORE_BASE_CONFIG_VALUE_H_
#define SG_CORE_BASE_CONFIG_VALUE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sg::core {

struct ConfigEntry;

class ConfigValue {
 public:
  // A YAML timestamp ("2026-09-18", "2026-09-18 02:40:00"), kept as written.
  struct Timestamp {
    std::string text;
    bool operator==(const Timestamp&) const = default;
  };
  // An integer beyond 64 bits ("99999999999999999999999"): its decimal
  // digits, with "-" in front when negative, and the nearest real, which is
  // what it counts as wherever a number is used.
  struct BigInt {
    std::string digits;
    double value = 0;
    bool operator==(const BigInt&) const = default;
  };
  using List = std::vector<ConfigValue>;
  using Map = std::vector<ConfigEntry>;

  enum class Kind { kNull, kBool, kInt, kReal, kText, kTimestamp, kList, kMap, kBigInt };

  ConfigValue() = default;  // no value
  ConfigValue(std::nullptr_t);
  ConfigValue(bool b);
  ConfigValue(int i);
  ConfigValue(long i);
  ConfigValue(long long i);
  ConfigValue(double d);
  ConfigValue(const char* s);
  ConfigValue(std::string s);
  ConfigValue(std::string_view s);
  ConfigValue(Timestamp t);
  ConfigValue(BigInt b);
  ConfigValue(List l);
  ConfigValue(Map m);

  static ConfigValue list(std::initializer_list<ConfigValue> items = {});
  static ConfigValue map();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_int() const { return kind() == Kind::kInt; }
  bool is_real() const { return kind() == Kind::kReal; }
  bool is_big_int() const { return kind() == Kind::kBigInt; }
  // An integer (of any length) or a real (never a boolean).
  bool is_number() const { return is_int() || is_real() || is_big_int(); }
  bool is_text() const { return kind() == Kind::kText; }
  bool is_timestamp() const { return kind() == Kind::kTimestamp; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_map() const { return kind() == Kind::kMap; }

  // Accessors; each requires the matching kind (std::bad_variant_access).
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_real() const { return std::get<double>(v_); }
  const BigInt& as_big_int() const { return std::get<BigInt>(v_); }
  // A number of any kind as a real.
  double as_number() const {
    return is_int() ? static_cast<double>(as_int()) : is_big_int() ? as_big_int().value : as_real();
  }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  const Timestamp& as_timestamp() const { return std::get<Timestamp>(v_); }
  const List& as_list() const { return std::get<List>(v_); }
  List& as_list() { return std::get<List>(v_); }
  const Map& as_map() const { return std::get<Map>(v_); }
  Map& as_map() { return std::get<Map>(v_); }

  // Mapping lookup by text key; nullptr when this is no mapping or the key is
  // absent.
  const ConfigValue* find(std::string_view key) const;
  ConfigValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under a text key, appended (no value) when absent. Turns a
  // value that is not a mapping into an empty mapping first.
  ConfigValue& operator[](std::string_view key);
  // Sets a key, keeping its place when it exists, else appending it; a key
  // equal to an existing one (1 and 1.0, say) replaces that entry's value.
  void set(ConfigValue key, ConfigValue value);

  // Literal form for messages (see the file comment).
  std::string repr() const;
  // Plain text form: a text as it is, anything else as repr().
  std::string str() const;
  // Kind name as messages show it: "NoneType", "bool", "int", "float", "str",
  // "datetime", "list", "dict".
  std::string_view type_name() const;

  // Equality as mapping keys compare: numbers by value across integer, real
  // and boolean; everything else by kind and content (mappings whatever
  // their key order).
  bool operator==(const ConfigValue& other) const;

 private:
  // In the order of Kind.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Timestamp, List, Map, BigInt> v_;
};

struct ConfigEntry {
  ConfigValue key;
  ConfigValue value;
};

// Defined here, once ConfigEntry is complete (clang instantiates the value's
// storage at each constructor definition).
inline ConfigValue::ConfigValue(std::nullptr_t) {}
inline ConfigValue::ConfigValue(bool b) : v_(b) {}
inline ConfigValue::ConfigValue(int i) : v_(static_cast<std::int64_t>(i)) {}
inline ConfigValue::ConfigValue(long i) : v_(static_cast<std::int64_t>(i)) {}
inline ConfigValue::ConfigValue(long long i) : v_(static_cast<std::int64_t>(i)) {}
inline ConfigValue::ConfigValue(double d) : v_(d) {}
inline ConfigValue::ConfigValue(const char* s) : v_(std::string(s)) {}
inline ConfigValue::ConfigValue(std::string s) : v_(std::move(s)) {}
inline ConfigValue::ConfigValue(std::string_view s) : v_(std::string(s)) {}
inline ConfigValue::ConfigValue(Timestamp t) : v_(std::move(t)) {}
inline ConfigValue::ConfigValue(BigInt b) : v_(std::move(b)) {}
inline ConfigValue::ConfigValue(List l) : v_(std::move(l)) {}
inline ConfigValue::ConfigValue(Map m) : v_(std::move(m)) {}

}  // namespace sg::core

#endif  // SG_CORE_BASE_CONFIG_VALUE_H_
