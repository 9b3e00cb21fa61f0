/*
 * Handles UTF-8 text by walking it with decode(), which moves its index on by at least one byte
 * even over broken input, so loops over arbitrary bytes come to an end. The stripping, cutting and
 * white space splitting functions return views into the caller's bytes, which must outlive them.
 * The ASCII functions compare or change single bytes and need no decoding. The escaping functions
 * tell a broken byte from a real U+FFFD by the bytes that decode() consumed, and the last
 * functions write numbers as text.
 */
#include "core/base/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sg::core::text {

bool is_space(char32_t cp) {
  if (cp <= 0x7F) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The index must be below s.size(), as the first byte is read unchecked. The lead byte gives the
// length and the top bits, and each further byte adds six: E4 B8 AD gives 4, then 0x138, then
// 0x4E2D.
char32_t decode(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length, used below to refuse overlong forms.
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    // A continuation byte, or one from 0xF8 up, cannot begin a sequence.
    ++i;
    return 0xFFFD;
  }
  // The text ends in the middle of the sequence.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is given up, so a good character behind it survives: E4 41 decodes as
      // U+FFFD and then "A".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms (C0 80 would give 0), values past the Unicode range and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// The reverse of decode(): the lead byte holds the length mark and the top bits, the others six
// bits each, so U+00E9 becomes C3 A9. The value is written without a range check.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view lstrip(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decoding moves a copy of the index, so the first character that is not white space stays in
    // the result.
    std::size_t j = i;
    if (!is_space(decode(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back over continuation bytes, at most four bytes in all, to where the last character
    // should begin.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t j = start;
    char32_t cp = decode(s, j);
    // When decoding does not end exactly at the end, the tail is broken and is kept. A stray byte
    // A0 is therefore not taken for the blank U+00A0.
    if (j != end || !is_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  // The byte where the current word began, or npos between words; that is why a second blank in a
  // row adds no empty piece.
  std::size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    std::size_t j = i;
    bool space = is_space(decode(s, j));
    if (space) {
      if (word != std::string_view::npos) out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i = j;
  }
  // The last word has no white space after it to close it.
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) decode(s, i);
  return n;
}

std::size_t byte_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    decode(s, i);
    --n;
  }
  return i;
}

// The end is counted from the start already found, not from the front again. For "a中b" with start
// 1 and count 1, b is 1 and e is 4. A start past the end gives an empty view.
std::string_view substr(std::string_view s, std::size_t start, std::size_t count) {
  std::size_t b = byte_offset(s, start);
  if (count == std::string_view::npos) return s.substr(b);
  std::size_t e = b + byte_offset(s.substr(b), count);
  return s.substr(b, e - b);
}

// An offset past the end is clamped. One inside a character counts each of the cut bytes as one.
std::size_t char_index(std::string_view s, std::size_t b) { return length(s.substr(0, std::min(b, s.size()))); }

std::string sanitize_utf8(std::string_view s) {
  // Valid text is copied whole, without being rebuilt.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = decode(s, i);
    // A U+FFFD really present in the text takes three bytes, while a broken byte is consumed
    // alone. Each broken byte gets its own replacement, so the result can be longer than the
    // input.
    if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t start = i;
    char32_t cp = decode(s, i);
    // A real U+FFFD in the text is valid and must not fail here.
    if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

// Bytes of multi-byte characters lie outside A-Z, so they pass unchanged.
std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  // ASCII case mapping keeps the length, so different sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::size_t ifind_ascii(std::string_view haystack, std::string_view needle, std::size_t from) {
  // An empty needle is found at the starting place itself, and must be answered before needle[0]
  // is read below.
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  if (haystack.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    // A cheap test of one byte spares the full comparison where no match can begin.
    if (lower(haystack[i]) != lower(needle[0])) continue;
    if (iequals_ascii(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty text would be found again and again at the same place, and the loop would not end.
  if (from.empty()) return std::string(s);
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match in the input, so inserted text is not searched: "aaa"
    // with "aa" replaced by "a" gives "aa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(sep, pos);
    // Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty
    // piece. An empty separator returns the whole text as one piece.
    if (hit == std::string_view::npos || sep.empty()) {
      out.emplace_back(s.substr(pos));
      break;
    }
    out.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

namespace {

// Characters Python's str.isprintable() refuses, beyond the ASCII controls:
// separators other than the blank, format characters, surrogates and private use.
bool is_printable(char32_t cp) {
  // The second range covers DEL, the C1 controls and the no-break space U+00A0.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) return false;
  if (cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
      (cp >= 0x205F && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
      (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0x600 && cp <= 0x605) || cp == 0x61C || cp == 0x6DD || cp == 0x70F ||
      cp == 0x180E)
    return false;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
  // The last two code points of each plane, such as U+FFFE and U+1FFFF, are noncharacters.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

// A backslash already in the text is not doubled, so the result is for showing and cannot be
// turned back with certainty.
std::string escape_controls(std::string_view s, bool keep_line_breaks) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x20 && byte < 0x7F) {  // the common case, without decoding
      out.push_back(s[i++]);
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = decode(s, i);
    const bool invalid = cp == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD";
    char buf[8];
    if (invalid) {
      std::snprintf(buf, sizeof buf, "\\x%02x", byte);
      out += buf;
      i = start + 1;
    } else if (cp == '\n') {
      out += keep_line_breaks ? "\n" : "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      // This shows the code point, not its bytes: U+0085, stored as C2 85, becomes \x85.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string py_repr(std::string_view s) {
  bool has_single = contains(s, "'"), has_double = contains(s, "\"");
  // The text it's is put in double quotes. With both kinds present, single quotes are used and
  // those inside are escaped.
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = decode(s, i);
    bool invalid = cp == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD";
    if (invalid) {
      // Python would have refused to decode this; show the raw byte.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[start]));
      out += buf;
      continue;
    }
    // Only the chosen quote needs a backslash; the other kind passes as it is.
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (!is_printable(cp)) {
      char buf[16];
      if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back(quote);
  return out;
}

std::string format_g(double value, int precision) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, value);
  return buf;
}

std::string py_float_repr(double value) {
  // NaN and the infinities have no exponent, so they must leave before the text is cut at "e".
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Negative zero compares equal to zero; only its sign bit tells them apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-tripping digits, then Python's choice between fixed and
  // scientific notation (scientific when the exponent is < -4 or >= 16).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // For 12.5 the text is "1.25e+01", which gives exponent 1 and the digits "125".
  std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::stoi(sci.substr(e + 1));
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    // The exponent has a sign and at least two digits, as in "1e-05" and "1e+16".
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
    return out;
  }
  if (exponent < 0) {
    // For 0.005 the digits are "5" and the exponent is -3, so two zeros follow the point.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    // Too few digits for the whole part: 10 has the digit "1" and int_len 2, so one zero is added,
    // then ".0".
    if (digits.size() <= int_len) {
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      // For 12.5 int_len is 2, which cuts "125" into "12" and "5".
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return out;
}

}  // namespace sg::core::text
