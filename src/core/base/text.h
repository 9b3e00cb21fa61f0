// Unicode-aware text primitives on UTF-8 strings. Lengths, cuts and radii that
// users think of "in characters" are counted in code points here, never bytes.
#ifndef SG_CORE_BASE_TEXT_H_
#define SG_CORE_BASE_TEXT_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sg::core::text {

// True for Unicode white space (the set Python's str.isspace accepts: ASCII
// blanks and controls 0x09-0x0D, 0x1C-0x1F, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_space(char32_t cp);

// Decodes one code point at byte `i`, advancing `i`. Invalid bytes decode as
// U+FFFD and advance by one byte.
char32_t decode(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);

// Strips Unicode white space from both ends / the left / the right.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

// Splits on runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_ws(std::string_view s);

// Number of code points (invalid bytes count one each).
std::size_t length(std::string_view s);
// Byte offset of code point `n` (s.size() when n is past the end).
std::size_t byte_offset(std::string_view s, std::size_t n);
// Code points [start, start + count) as a substring.
std::string_view substr(std::string_view s, std::size_t start, std::size_t count = std::string_view::npos);
// Code-point index of byte offset `b` (b is assumed to sit on a boundary).
std::size_t char_index(std::string_view s, std::size_t b);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Raised where bytes that must be UTF-8 are not (a user's text file, say).
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Byte offset of the first invalid UTF-8 sequence; npos when there is none.
inline std::size_t find_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // decode() reports an invalid sequence as U+FFFD consumed in one byte.
    if (decode(s, i) == 0xFFFD && i - start == 1) return start;
  }
  return std::string_view::npos;
}

// ASCII-only case mapping (host names, schemes, HTML names).
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Case-insensitive (ASCII) substring search; npos when absent.
std::size_t ifind_ascii(std::string_view haystack, std::string_view needle, std::size_t from = 0);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Python repr() of a text: single quotes unless the text holds a single quote
// and no double quote; backslash escapes for quotes, \\ \n \r \t and other
// non-printable characters (\xNN, \uNNNN, \UNNNNNNNN). Printable non-ASCII
// (Chinese, for instance) is kept as it is.
std::string py_repr(std::string_view s);

// The text with every control character shown as an escape instead of
// acting on a terminal: \t, \r, \n (the line break only when
// `keep_line_breaks` is false), other C0 and C1 controls and DEL as \xNN, and
// bytes that are not UTF-8 as \xNN. Everything else, Chinese included, is
// kept as it is.
std::string escape_controls(std::string_view s, bool keep_line_breaks = false);

// Shortest form of a real with at most `precision` significant digits, no
// trailing zeros ("%g" style: 10 -> "10", 12.5 -> "12.5", 1e6 -> "1e+06").
std::string format_g(double value, int precision = 6);
// Python repr() of a float: "10.0", "0.005", "1e-05", "inf", "nan".
std::string py_float_repr(double value);

}  // namespace sg::core::text

#endif  // SG_CORE_BASE_TEXT_H_
