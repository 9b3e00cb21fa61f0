/*
 * Cleans up text, draws delays, formats local time, shortens links and reads integers.
 * normalize_ws is the first step of both is_free_shipping_text and truncate, random_delay sleeps
 * for what draw_delay returns, and now_iso goes through format_local. Between calls only a
 * compiled pattern and a per-thread random generator are kept.
 */
#include "core/base/utils.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <random>
#include <thread>

#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace sg::core {

std::string normalize_ws(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::string_view word : text::split_ws(s)) {
    // The blank goes before each word but the first, so "  a  b " gives "a b" and nothing needs
    // trimming afterwards.
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

std::string compact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::string_view word : text::split_ws(s)) out.append(word);
  return out;
}

std::string to_halfwidth_gt(std::string_view s) { return text::replace_all(s, "＞", ">"); }

bool is_free_shipping_text(std::string_view s) {
  // Compiled once, on the first call. The lookbehind covers the whole group, so 不 directly in
  // front rejects each of the three Chinese words.
  static const Regex kFreeShipping("free\\s*shipping|free\\s*delivery|shipping:\\s*free|(?<!不)(?:包邮|免运费|免邮)",
                                   Regex::kCaseless);
  std::string normal = normalize_ws(s);
  if (normal.empty()) return false;
  return kFreeShipping.test(normal);
}

double draw_delay(std::pair<double, double> range) {
  double lo = range.first, hi = range.second;
  if (hi < lo) std::swap(lo, hi);
  // Equal bounds leave nothing to draw; the negated test also catches a NaN bound before it
  // reaches the distribution.
  if (!(hi > lo)) return lo;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Closed range: nextafter lets the maximum itself be drawn.
  std::uniform_real_distribution<double> dist(lo, std::nextafter(hi, std::numeric_limits<double>::max()));
  return std::min(dist(rng), hi);
}

double random_delay(std::pair<double, double> range) {
  const double drawn = draw_delay(range);
  if (drawn > 0) std::this_thread::sleep_for(std::chrono::duration<double>(drawn));
  return drawn;
}

std::string format_local(std::time_t t, std::string_view format) {
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[64];
  // strftime returns 0 when the result does not fit, which gives the empty text.
  std::size_t n = std::strftime(buf, sizeof buf, std::string(format).c_str(), &tm);
  return std::string(buf, n);
}

std::string now_iso() { return format_local(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

std::string truncate(std::string_view s, int limit) {
  std::string normal = normalize_ws(s);
  if (limit < 0) limit = 0;
  std::size_t len = text::length(normal);
  if (len <= static_cast<std::size_t>(limit)) return normal;
  // One place is kept for the ellipsis: "abcdefgh" with limit 5 becomes "abcd…".
  std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit - 1) : 0;
  std::string out(text::substr(normal, 0, keep));
  out += "…";
  return out;
}

std::string canonical_link(std::string_view raw) {
  std::string s(text::strip(raw));
  if (s.empty()) return "";
  if (s.starts_with("//")) s = "https:" + s;
  auto parts = url::split(s, /*with_params=*/true);
  if (!parts) return "";
  if (parts->netloc.empty()) return parts->path;
  std::string scheme = parts->scheme.empty() ? "https" : parts->scheme;
  return scheme + "://" + parts->netloc + parts->path;
}

long long safe_int(std::string_view raw, long long def) {
  std::string_view s = text::strip(raw);
  if (s.empty()) return def;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return def;
  long long value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    // An underscore counts only between digits: "1_000" is 1000, while "_1", "1_" and "1__0" give
    // def.
    if (c == '_' && i + 1 < s.size() && i > 0 && s[i - 1] != '_' && s[i - 1] != '+' && s[i - 1] != '-') {
      continue;  // digit grouping ("1_000") reads as a number too
    }
    if (c < '0' || c > '9') return def;
    // Tested before multiplying, because signed overflow is undefined. The value never passes the
    // positive maximum, so the negation below cannot overflow.
    if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return def;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace sg::core
