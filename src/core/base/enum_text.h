// The texts of enumerated values where they leave the program: config.yaml,
// the command line, a database column, a log line. Inside the program the
// values travel as enums; each enum has one table of its texts, and these two
// look-ups are the only way between the two forms.
#ifndef SG_CORE_BASE_ENUM_TEXT_H_
#define SG_CORE_BASE_ENUM_TEXT_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace sg::core {

template <typename E>
struct EnumText {
  E value;
  std::string_view text;
};

// The text of `value`; empty when the table lacks it.
template <typename E, std::size_t N>
constexpr std::string_view enum_text(const std::array<EnumText<E>, N>& table, E value) {
  for (const EnumText<E>& entry : table)
    if (entry.value == value) return entry.text;
  return {};
}

// The value whose text is exactly `text` (letter case included), or nothing.
template <typename E, std::size_t N>
constexpr std::optional<E> enum_from_text(const std::array<EnumText<E>, N>& table, std::string_view text) {
  for (const EnumText<E>& entry : table)
    if (entry.text == text) return entry.value;
  return std::nullopt;
}

// Every text of the table, in its order (the allowed choices of a setting).
template <typename E, std::size_t N>
std::vector<std::string_view> enum_texts(const std::array<EnumText<E>, N>& table) {
  std::vector<std::string_view> out;
  for (const EnumText<E>& entry : table) out.push_back(entry.text);
  return out;
}

}  // namespace sg::core

#endif  // SG_CORE_BASE_ENUM_TEXT_H_
