/*
 * Finds, edits, renders and compares dynamically typed values. A mapping is a vector of entries,
 * so look-ups scan from the front and insertion order survives edits. Text-key access goes through
 * `find`, whereas `set` matches keys with `operator==`, which treats numbers and booleans alike.
 * Rendering and equality recurse through lists and mappings by calling themselves on the nested
 * values.
 */
#include "core/base/config_value.h"

#include "core/base/text.h"

namespace sg::core {

ConfigValue ConfigValue::list(std::initializer_list<ConfigValue> items) { return ConfigValue(List(items)); }

ConfigValue ConfigValue::map() { return ConfigValue(Map{}); }

const ConfigValue* ConfigValue::find(std::string_view key) const {
  if (!is_map()) return nullptr;
  // Only text keys can match: looking up "1" misses an entry whose key is the integer 1.
  for (const ConfigEntry& e : as_map())
    if (e.key.is_text() && e.key.as_text() == key) return &e.value;
  return nullptr;
}

ConfigValue* ConfigValue::find(std::string_view key) {
  // Casting const away is sound because this overload runs only on a non-const object.
  return const_cast<ConfigValue*>(static_cast<const ConfigValue*>(this)->find(key));
}

ConfigValue& ConfigValue::operator[](std::string_view key) {
  // Whatever scalar or list was held is discarded, even if the caller only meant to read.
  if (!is_map()) v_ = Map{};
  if (ConfigValue* found = find(key)) return *found;
  // Appending may reallocate the vector, so references and pointers to this mapping's values
  // obtained earlier must not be used afterwards.
  as_map().push_back(ConfigEntry{ConfigValue(key), ConfigValue()});
  return as_map().back().value;
}

void ConfigValue::set(ConfigValue key, ConfigValue value) {
  if (!is_map()) v_ = Map{};
  for (ConfigEntry& e : as_map()) {
    // The stored key stays as it was: setting 1.0 or true where 1 exists changes only that entry's
    // value.
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  as_map().push_back(ConfigEntry{std::move(key), std::move(value)});
}

std::string ConfigValue::repr() const {
  switch (kind()) {
    case Kind::kNull:
      return "None";
    case Kind::kBool:
      return as_bool() ? "True" : "False";
    case Kind::kInt:
      return std::to_string(as_int());
    case Kind::kReal:
      return text::py_float_repr(as_real());
    case Kind::kText:
      return text::py_repr(as_text());
    case Kind::kTimestamp:
      return as_timestamp().text;
    case Kind::kBigInt:
      return as_big_int().digits;
    case Kind::kList: {
      std::string out = "[";
      for (std::size_t i = 0; i < as_list().size(); ++i) {
        if (i) out += ", ";
        out += as_list()[i].repr();
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "{";
      bool first = true;
      for (const ConfigEntry& e : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += e.key.repr() + ": " + e.value.repr();
      }
      return out + "}";
    }
  }
  return "";
}

// Only a top-level text loses its quotes; a list holding a still gives ['a'].
std::string ConfigValue::str() const { return is_text() ? as_text() : repr(); }

std::string_view ConfigValue::type_name() const {
  switch (kind()) {
    case Kind::kNull:
      return "NoneType";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
    case Kind::kBigInt:
      return "int";
    case Kind::kReal:
      return "float";
    case Kind::kText:
      return "str";
    case Kind::kTimestamp:
      return "datetime";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "dict";
  }
  return "";
}

bool ConfigValue::operator==(const ConfigValue& other) const {
  auto numeric = [](const ConfigValue& v) { return v.is_bool() || v.is_number(); };
  auto number = [](const ConfigValue& v) { return v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.as_number(); };
  if (numeric(*this) && numeric(other)) {
    // Compared as integers because doubles would merge neighbours above 2^53, such as
    // 9007199254740992 and 9007199254740993.
    if (is_int() && other.is_int()) return as_int() == other.as_int();
    if (is_big_int() && other.is_big_int()) return as_big_int().digits == other.as_big_int().digits;
    // Mixed kinds meet as doubles, so true equals 1 and 1.0, and a NaN equals nothing, itself
    // included.
    return number(*this) == number(other);
  }
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::kNull:
      return true;
    case Kind::kText:
      return as_text() == other.as_text();
    case Kind::kTimestamp:
      return as_timestamp() == other.as_timestamp();
    case Kind::kList:
      return as_list() == other.as_list();
    case Kind::kMap: {
      const Map& a = as_map();
      const Map& b = other.as_map();
      // Mappings are equal when they hold the same keys with equal values,
      // whatever the order.
      if (a.size() != b.size()) return false;
      // With equal sizes, checking one direction is enough as long as keys within a mapping are
      // distinct.
      for (const ConfigEntry& ea : a) {
        bool found = false;
        for (const ConfigEntry& eb : b) {
          if (ea.key == eb.key) {
            found = ea.value == eb.value;
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    }
    // Booleans and numbers never get here, since two values of such a kind were settled above.
    default:
      return false;
  }
}

}  // namespace sg::core
