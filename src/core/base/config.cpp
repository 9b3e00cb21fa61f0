/*
 * Turns environment variables, the executable's location and the settings' path patterns into the
 * values a run works with, and parses numbers typed by users. The marketplace settings and the
 * application root are each worked out on first use and then kept in a function-local static, so
 * later changes to the environment have no effect. Every relative path is resolved through that
 * root, never through the current directory. Starting a run fixes one moment, takes the id and,
 * unless given, the stamp from it, and then looks for a free result path. The number parsers strip
 * blanks, rebuild the text without underscores and report bad input as nullopt instead of
 * throwing.
 */
#include "core/base/config.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/base/os_text.h"
#include "core/base/result_names.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/base/utils.h"

namespace sg::core {
namespace fs = std::filesystem;

std::vector<std::string> default_category_blacklist() { return {CATEGORY_BLACKLIST.begin(), CATEGORY_BLACKLIST.end()}; }

// ---- Marketplace --------------------------------------------------------------

namespace {

// A variable that is set but empty counts as unset, so it cannot blank out a default.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  if (v && *v) return v;
  return fallback;
}

MarketSettings load_market() {
  MarketSettings m;
  m.home_url = env_or("STOREGLEAN_MARKET_HOME", "https://www.aliexpress.com/");
  m.seller_login_url = env_or("STOREGLEAN_SELLER_LOGIN_URL",
                              "https://login.aliexpress.com/user/seller/login"
                              "?bizSegment=CSP&_lang=zh_CN");
  auto parts = url::split(m.seller_login_url);
  // Derived from the login URL after any override, so both always name the same host; a URL that
  // cannot be split leaves it empty.
  m.login_host = parts ? url::hostname(parts->netloc) : "";
  m.security_host = env_or("STOREGLEAN_SECURITY_HOST", "sec.aliexpress.com");
  m.image_cdn_domain = "alicdn.com";
  m.image_media_domain = "aliexpress-media.com";
  m.image_picture_label = "ae01";
  m.app_key = env_or("STOREGLEAN_APP_KEY", "12574478");
  return m;
}

std::atomic<unsigned long long> g_run_counter{0};

std::string make_run_id_at(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The atomic increment gives each caller its own number, so ids taken at the same clock reading
  // still differ until the six printed digits wrap after a million.
  unsigned long long seq = ++g_run_counter;
  char tail[32];
  // Nanoseconds ending in 123456789 give 456789, the part below a millisecond. Adding 1000000
  // before the second modulo keeps the value from going negative for a clock before the epoch.
  // Both fields are thus exactly six digits, and the tail always fits its buffer.
  std::snprintf(tail, sizeof tail, "%06lld%06llu", ((nanos % 1000000) + 1000000) % 1000000, seq % 1000000);
  return format_local(t, RUN_ID_FORMAT) + tail;
}

fs::path absolute_no_throw(const fs::path& p) {
  // The error_code overload keeps a failure, such as an unreadable current directory, from
  // throwing; the path then comes back as given.
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

}  // namespace

const MarketSettings& market() {
  static const MarketSettings m = load_market();
  return m;
}

const std::string& aliexpress_home() { return market().home_url; }
const std::string& seller_login_url() { return market().seller_login_url; }

// ---- Application directory -------------------------------------------------

namespace {

fs::path executable_dir() {
#if defined(_WIN32)
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  // Built from the returned length, which leaves out the terminating null.
  fs::path exe(std::wstring(buf, n));
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc link the current directory stands in for the executable's.
  if (ec) return fs::current_path(ec);
#endif
  std::error_code ec2;
  fs::path resolved = fs::canonical(exe, ec2);
  return (ec2 ? exe : resolved).parent_path();
}

fs::path expand_home(const std::string& raw) {
  using platform::path_from_utf8;
  if (raw.empty() || raw[0] != '~') return path_from_utf8(raw);
  std::size_t slash = raw.find_first_of("/\\");
  // For "~/data" the slash is at 1 and the user part is empty, so the home directory applies; for
  // "~bob/x" the slash is at 4 and the part is "bob". A bare "~" has no slash and also counts as
  // the user's own home.
  std::string user = raw.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  if (!user.empty()) return path_from_utf8(raw);  // "~other" is left as written
  auto home = platform::getenv_utf8("HOME");
#if defined(_WIN32)
  if (!home) home = platform::getenv_utf8("USERPROFILE");
#endif
  if (!home) return path_from_utf8(raw);
  // The separator itself is skipped: joining with a right side that starts with "/" would discard
  // the home directory.
  return path_from_utf8(*home) / path_from_utf8(slash == std::string::npos ? "" : raw.substr(slash + 1));
}

}  // namespace

fs::path resolve_app_dir() {
  const auto env = platform::getenv_utf8("STOREGLEAN_HOME");
  if (env && !env->empty()) {
    fs::path p = expand_home(*env);
    std::error_code ec;
    // The weak form accepts a path that does not exist, leaving the decision to the directory test
    // below. A relative value is taken against the current directory, since the application root
    // is not known yet.
    fs::path resolved = fs::weakly_canonical(absolute_no_throw(p), ec);
    if (ec) resolved = absolute_no_throw(p);
    if (fs::is_directory(resolved, ec)) return resolved;
  }
  return executable_dir();
}

const fs::path& project_root() {
  static const fs::path root = resolve_app_dir();
  return root;
}

fs::path resolve_in_app_dir(const fs::path& p) {
  // Settings write "data/result.csv" on every system: a Windows user sees
  // (and the log and the run's record keep) Windows' own separators.
  fs::path resolved = p.is_absolute() ? p : project_root() / p;
  return resolved.make_preferred();
}

// ---- Runs -------------------------------------------------------------------------

std::string RunContext::str() const { return "run " + run_id + " -> " + platform::path_to_utf8(csv_path); }

std::string make_run_id() { return make_run_id_at(std::chrono::system_clock::now()); }

fs::path HarvestConfig::resolved_db_path() const { return resolve_in_app_dir(platform::path_from_utf8(db_path)); }

fs::path HarvestConfig::resolved_profile_dir() const {
  return resolve_in_app_dir(platform::path_from_utf8(user_data_dir));
}

fs::path HarvestConfig::resolved_csv_path() const { return resolve_in_app_dir(platform::path_from_utf8(out_csv)); }

fs::path HarvestConfig::result_csv_pattern() const {
  // An empty path names no file to show: the default's stands in for it.
  return out_csv.empty() ? resolve_in_app_dir(platform::path_from_utf8(DEFAULT_OUT_CSV)) : resolved_csv_path();
}

fs::path HarvestConfig::newest_result_csv() const { return newest_result_file(result_csv_pattern()); }

bool HarvestConfig::is_run_scoped() const { return out_csv.find("{stamp}") != std::string::npos; }

fs::path HarvestConfig::resolved_run_csv_path(const std::string& stamp) const {
  if (!is_run_scoped()) return resolved_csv_path();
  // new_run passes a stamp that is already filled in, so the clock is read here only for other
  // callers that give none.
  std::string s = stamp.empty() ? format_local(std::time(nullptr), RUN_STAMP_FORMAT) : stamp;
  return resolve_in_app_dir(platform::path_from_utf8(text::replace_all(out_csv, "{stamp}", s)));
}

RunContext HarvestConfig::new_run(const std::string& stamp) const {
  constexpr int kMaxRunFileDedup = 1000;  // _MAX_RUN_FILE_DEDUP
  // One clock reading serves both the run id and the default stamp, so the two cannot fall on
  // different sides of a minute.
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::string s = stamp.empty() ? format_local(t, RUN_STAMP_FORMAT) : stamp;
  RunContext run;
  run.run_id = make_run_id_at(now);
  fs::path path = resolved_run_csv_path(s);
  std::error_code ec;
  // Only stamped patterns look for a free name; a fixed file name is shared by all runs on purpose
  // of the setting. The default stamp stops at minutes, so two runs within one minute meet here. A
  // failed existence check counts as "free".
  if (is_run_scoped() && fs::exists(path, ec)) {
    std::string stem = platform::path_to_utf8(path.stem());
    std::string suffix = platform::path_to_utf8(path.extension());
    fs::path dir = path.parent_path();
    bool found = false;
    // The unnumbered file is the first, so numbering starts at 2: "result_a.csv" taken gives
    // "result_a_2.csv", then "result_a_3.csv".
    for (int index = 2; index <= kMaxRunFileDedup; ++index) {
      fs::path candidate = dir / platform::path_from_utf8(stem + "_" + std::to_string(index) + suffix);
      if (!fs::exists(candidate, ec)) {
        path = candidate;
        found = true;
        break;
      }
    }
    // With every number up to the limit taken, the current seconds are added to the stamp and the
    // pattern is filled in again.
    if (!found) path = resolved_run_csv_path(s + "_" + format_local(std::time(nullptr), "%S"));
  }
  run.csv_path = path;
  return run;
}

}  // namespace sg::core

// ---- Numbers as users write them ----------------------------------------------

namespace sg::core {
namespace {

// Digits with single "_" between them, from `i`; false when none or misplaced.
bool scan_digits(std::string_view s, std::size_t& i, std::string& out) {
  // "1_000" appends "1000" and moves `i` to 5, while "1__0" stops at 1. Stopping early still
  // returns true, so callers must check what remains at `i`.
  std::size_t start = i;
  while (i < s.size()) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      out.push_back(c);
      ++i;
    } else if (c == '_' && i > start && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  return i > start;
}

}  // namespace

std::optional<double> parse_number_text(std::string_view raw) {
  std::string_view s = text::strip(raw);
  std::string clean;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
  std::string_view rest = s.substr(i);
  std::string lower = text::to_lower_ascii(rest);
  // The words are compared whole, before any digit is scanned; the sign is already in `clean`, so
  // "-inf" gives minus infinity.
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    double v = lower == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    return clean == "-" ? -v : v;
  }
  bool whole = scan_digits(s, i, clean);
  bool frac = false;
  if (i < s.size() && s[i] == '.') {
    clean.push_back('.');
    ++i;
    frac = i < s.size() && s[i] >= '0' && s[i] <= '9' && scan_digits(s, i, clean);
  }
  // One side of the point is enough, so "5." and ".5" pass while "." and a lone sign fail. This
  // also guarantees that `clean` is not empty below.
  if (!whole && !frac) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    if (!scan_digits(s, i, clean)) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  const char* first = clean.data();
  // from_chars takes a leading minus but not a plus.
  if (*first == '+') ++first;
  auto res = std::from_chars(first, clean.data() + clean.size(), value);
  // from_chars leaves `value` untouched when out of range, so the direction is read from the text:
  // "-1e400" becomes minus infinity and "1e-400" becomes 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large reads as infinite, too small as zero, as a user would expect.
    bool negative = clean[0] == '-';
    bool huge = clean.find('e') == std::string::npos || clean.find("e-") == std::string::npos;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<long long> parse_int_text(std::string_view raw) {
  std::string_view s = text::strip(raw);
  std::string clean;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // The plus is dropped here because from_chars would refuse it.
    if (s[i] == '-') clean.push_back('-');
    ++i;
  }
  if (!scan_digits(s, i, clean) || i != s.size()) return std::nullopt;
  long long value = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  // A value beyond long long is refused, unlike in parse_number_text, which turns an oversized one
  // into infinity.
  if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) return std::nullopt;
  return value;
}

std::vector<std::string> split_delay_text(std::string_view raw) {
  const std::string s = text::replace_all(text::strip(raw), "，", ",");
  // The order of this list decides, not the position in the text. The blank comes last so that "2
  // - 5" splits at the dash into two parts; splitting at blanks would make the dash a part of its
  // own.
  for (std::string_view sep : {"-", "~", ",", " "}) {
    if (s.find(sep) == std::string::npos) continue;
    std::vector<std::string> parts;
    for (const std::string& part : text::split(s, sep))
      if (!text::strip(part).empty()) parts.push_back(part);
    // Parts keep their surrounding blanks, and text made only of separators gives an empty list.
    return parts;
  }
  return {s};
}

}  // namespace sg::core
