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

#include <CLI/CLI.hpp>

#include "core/base/text.h"
#include "core/base/url.h"

namespace sg::core {
namespace fs = std::filesystem;

std::vector<std::string> default_category_blacklist() {
  return {CATEGORY_BLACKLIST.begin(), CATEGORY_BLACKLIST.end()};
}

// ---- Marketplace --------------------------------------------------------------

namespace {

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
  std::string host = parts ? parts->netloc : "";
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host.erase(colon);
  m.login_host = text::to_lower_ascii(host);
  m.security_host = env_or("STOREGLEAN_SECURITY_HOST", "sec.aliexpress.com");
  m.image_cdn_domain = "alicdn.com";
  m.image_media_domain = "aliexpress-media.com";
  m.image_picture_label = "ae01";
  m.app_key = env_or("STOREGLEAN_APP_KEY", "12574478");
  return m;
}

std::string format_local(std::time_t t, std::string_view format) {
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, std::string(format).c_str(), &tm);
  return std::string(buf, n);
}

std::atomic<unsigned long long> g_run_counter{0};

std::string make_run_id_at(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                        .count();
  unsigned long long seq = ++g_run_counter;
  char tail[32];
  std::snprintf(tail, sizeof tail, "%06lld%06llu", ((nanos % 1000000) + 1000000) % 1000000,
                seq % 1000000);
  return format_local(t, RUN_ID_FORMAT) + tail;
}

fs::path absolute_no_throw(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

}  // namespace

const MarketSettings& market() {
  static const MarketSettings m = load_market();
  return m;
}

const std::string& ALIEXPRESS_HOME() { return market().home_url; }
const std::string& SELLER_LOGIN_URL() { return market().seller_login_url; }

// ---- Application directory -------------------------------------------------

namespace {

fs::path executable_dir() {
#if defined(_WIN32)
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  fs::path exe(std::wstring(buf, n));
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
#endif
  std::error_code ec2;
  fs::path resolved = fs::canonical(exe, ec2);
  return (ec2 ? exe : resolved).parent_path();
}

fs::path expand_home(const std::string& raw) {
  if (raw.empty() || raw[0] != '~') return raw;
  std::size_t slash = raw.find_first_of("/\\");
  std::string user = raw.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  if (!user.empty()) return raw;  // "~other" is left as written
  const char* home = std::getenv("HOME");
#if defined(_WIN32)
  if (!home) home = std::getenv("USERPROFILE");
#endif
  if (!home) return raw;
  return fs::path(home) / (slash == std::string::npos ? "" : raw.substr(slash + 1));
}

}  // namespace

fs::path resolve_app_dir() {
  const char* env = std::getenv("STOREGLEAN_HOME");
  if (env && *env) {
    fs::path p = expand_home(env);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(absolute_no_throw(p), ec);
    if (ec) resolved = absolute_no_throw(p);
    if (fs::is_directory(resolved, ec)) return resolved;
  }
  return executable_dir();
}

const fs::path& PROJECT_ROOT() {
  static const fs::path root = resolve_app_dir();
  return root;
}

fs::path resolve_in_app_dir(const fs::path& p) {
  if (p.is_absolute()) return p;
  return PROJECT_ROOT() / p;
}

// ---- Runs -------------------------------------------------------------------------

std::string RunContext::str() const { return "run " + run_id + " -> " + csv_path.string(); }

std::string make_run_id() { return make_run_id_at(std::chrono::system_clock::now()); }

fs::path HarvestConfig::resolved_db_path() const { return resolve_in_app_dir(db_path); }

fs::path HarvestConfig::resolved_profile_dir() const { return resolve_in_app_dir(user_data_dir); }

fs::path HarvestConfig::resolved_csv_path() const { return resolve_in_app_dir(out_csv); }

bool HarvestConfig::is_run_scoped() const { return out_csv.find("{stamp}") != std::string::npos; }

fs::path HarvestConfig::resolved_run_csv_path(const std::string& stamp) const {
  if (!is_run_scoped()) return resolved_csv_path();
  std::string s = stamp.empty() ? format_local(std::time(nullptr), RUN_STAMP_FORMAT) : stamp;
  return resolve_in_app_dir(text::replace_all(out_csv, "{stamp}", s));
}

RunContext HarvestConfig::new_run(const std::string& stamp) const {
  constexpr int kMaxRunFileDedup = 1000;  // _MAX_RUN_FILE_DEDUP
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::string s = stamp.empty() ? format_local(t, RUN_STAMP_FORMAT) : stamp;
  RunContext run;
  run.run_id = make_run_id_at(now);
  fs::path path = resolved_run_csv_path(s);
  std::error_code ec;
  if (is_run_scoped() && fs::exists(path, ec)) {
    std::string stem = path.stem().string();
    std::string suffix = path.extension().string();
    fs::path dir = path.parent_path();
    bool found = false;
    for (int index = 2; index <= kMaxRunFileDedup; ++index) {
      fs::path candidate = dir / (stem + "_" + std::to_string(index) + suffix);
      if (!fs::exists(candidate, ec)) {
        path = candidate;
        found = true;
        break;
      }
    }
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
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    double v = lower == "nan" ? std::numeric_limits<double>::quiet_NaN()
                              : std::numeric_limits<double>::infinity();
    return clean == "-" ? -v : v;
  }
  bool whole = scan_digits(s, i, clean);
  bool frac = false;
  if (i < s.size() && s[i] == '.') {
    clean.push_back('.');
    ++i;
    frac = i < s.size() && s[i] >= '0' && s[i] <= '9' && scan_digits(s, i, clean);
  }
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
  if (*first == '+') ++first;
  auto res = std::from_chars(first, clean.data() + clean.size(), value);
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
    if (s[i] == '-') clean.push_back('-');
    ++i;
  }
  if (!scan_digits(s, i, clean) || i != s.size()) return std::nullopt;
  long long value = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) return std::nullopt;
  return value;
}

// ---- --delay ------------------------------------------------------------------------

std::pair<double, double> parse_delay_arg(std::string_view raw) {
  std::string typed(raw);
  std::string s = text::replace_all(text::strip(raw), "，", ",");
  if (s.empty()) return DEFAULT_DELAY;
  std::vector<std::string> parts;
  bool split = false;
  for (std::string_view sep : {"-", "~", ",", " "}) {
    if (s.find(sep) == std::string::npos) continue;
    for (const std::string& part : text::split(s, sep))
      if (!text::strip(part).empty()) parts.push_back(part);
    split = true;
    break;
  }
  if (!split) parts.push_back(s);
  std::vector<double> numbers;
  for (const std::string& part : parts) {
    auto v = parse_number_text(part);
    if (!v || !std::isfinite(*v))
      throw DelayArgError("--delay 无法解析：" + text::py_repr(typed) + "（示例：2-5）");
    numbers.push_back(*v);
  }
  if (numbers.empty() || numbers.size() > 2)
    throw DelayArgError("--delay 只支持 1~2 个数字：" + text::py_repr(typed));
  if (numbers.size() == 1) return {numbers[0], numbers[0]};
  return {std::min(numbers[0], numbers[1]), std::max(numbers[0], numbers[1])};
}

}  // namespace sg::core

// ---- The console parser ---------------------------------------------------------------

namespace sg::core {
namespace {

enum class OptKind { kText, kAppend, kInt, kReal, kDelay, kChoice, kSetTrue, kSetFalse, kNullableText };

struct OptSpec {
  const char* flags;    // as shown and as parsed ("-v,--verbose" style)
  const char* dest;
  const char* metavar;  // empty for switches
  OptKind kind;
  std::vector<std::string_view> choices;
  const char* help;     // "{default}" is filled in
};

const std::vector<OptSpec>& option_specs() {
  static const std::vector<OptSpec> specs = {
      {"--stores", "stores_file", "STORES", OptKind::kText, {},
       "店铺列表文件，一行一个 URL，# 开头为注释（默认 {default}）"},
      {"--store", "store_urls", "URL", OptKind::kAppend, {}, "额外追加单个店铺 URL，可重复传入"},
      {"--max-pages", "max_pages", "MAX_PAGES", OptKind::kInt, {}, "单店铺最多翻页数（默认 {default}）"},
      {"--delay", "delay", "DELAY", OptKind::kDelay, {},
       "页间随机延时，秒。写法 2-5 / 3（默认 2-5）"},
      {"--out", "out_csv", "OUT", OptKind::kText, {}, "CSV 输出路径，UTF-8 BOM（默认 {default}）"},
      {"--db", "db_path", "DB", OptKind::kText, {}, "SQLite 数据库路径（默认 {default}）"},
      {"--port", "port", "PORT", OptKind::kInt, {}, "Chrome 远程调试端口（默认 {default}）"},
      {"--chrome", "chrome_path", "CHROME", OptKind::kNullableText, {},
       "chrome.exe 路径；不传则自动查找常见安装位置"},
      {"--user-data-dir", "user_data_dir", "USER_DATA_DIR", OptKind::kText, {},
       "独立 Chrome profile 目录（默认 {default}）"},
      {"--headless", "headless", "", OptKind::kSetTrue, {}, "无头模式启动 Chrome（首次登录请不要用）"},
      {"--backend", "backend", "{auto,playwright,raw}", OptKind::kChoice, {"auto", "playwright", "raw"},
       "CDP 后端：playwright 优先，raw 为纯 websocket 降级实现（默认 auto）"},
      {"--nav-mode", "nav_mode", "{auto,url,click}", OptKind::kChoice, {"auto", "url", "click"},
       "翻页方式：auto=先试 ?page=N，无效自动改点真实「下一页」；url=只用 URL 参数；click=只点按钮（默认 auto）"},
      {"--on-block", "on_block", "{ask,wait,abort}", OptKind::kChoice, {"ask", "wait", "abort"},
       "撞上验证码/风控时的处理：ask=等人工（有人在终端时）；wait=无人值守先等待再重试；abort=无人值守直接终止整轮（默认，最安全）"},
      {"--block-wait", "block_wait", "BLOCK_WAIT", OptKind::kReal, {},
       "--on-block wait 时每次等待的秒数（默认 {default}）"},
      {"--block-retry", "block_retry", "BLOCK_RETRY", OptKind::kInt, {},
       "--on-block wait 时最多等几轮，总等待 = block-wait x 本值（默认 {default}）"},
      {"--no-prefilter", "enable_prefilter", "", OptKind::kSetFalse, {},
       "关闭店铺级预筛（关闭后每家店都会翻满 max-pages，慢很多）"},
      {"--min-rate", "min_keep_rate", "MIN_RATE", OptKind::kReal, {},
       "预筛阈值：单页入库率低于此值记一次低产页（默认 {default}）"},
      {"--low-pages", "low_rate_pages", "LOW_PAGES", OptKind::kInt, {},
       "连续多少个低产页后放弃店铺（默认 {default}）"},
      {"--empty-pages", "empty_pages", "EMPTY_PAGES", OptKind::kInt, {},
       "连续多少个「解析出 0 条商品」的空页后放弃店铺（默认 {default}）"},
      {"--sort", "sort_type", "{orders_desc,bestmatch_sort,price_asc,price_desc,none}", OptKind::kChoice,
       {SORT_TYPE_CHOICES.begin(), SORT_TYPE_CHOICES.end()},
       "店铺商品页排序（默认 {default}）。实测只有 orders_desc/price_asc/price_desc 三个值站点真的认，"
       "其余会被忽略；none=不加排序参数（保持站点默认顺序）"},
      {"--zero-sold-pages", "zero_sold_pages", "ZERO_SOLD_PAGES", OptKind::kInt, {},
       "--sort orders_desc 时，连续多少个「整页商品销量都是 0」的页后停止翻页（默认 {default}，其他排序下不生效）"},
      {"--no-resume", "resume", "", OptKind::kSetFalse, {}, "忽略断点续采状态，重采所有店铺"},
      {"--no-login-check", "login_check", "", OptKind::kSetFalse, {},
       "跳过采集前的登录检查（已确认已登录时可加快启动）"},
      {"--retry-failed", "retry_failed", "", OptKind::kSetTrue, {},
       "只重采上一轮采集失败的店铺，并把结果补进上一轮的结果文件（不新建结果文件）"},
      {"--login", "login", "", OptKind::kSetTrue, {},
       "只做首次登录引导：拉起 Chrome 打开速卖通，登录后回车退出"},
      {"--check", "check", "", OptKind::kSetTrue, {},
       "自检：拉起 Chrome、连上 CDP、打开 about:blank 取标题后退出"},
      {"-v,--verbose", "verbose", "", OptKind::kSetTrue, {}, "输出调试日志"},
  };
  return specs;
}

constexpr std::string_view kProg = "harvest";
constexpr std::string_view kDescription =
    "速卖通店铺批量采集器（接管本机真实 Chrome，CDP 驱动，无人值守翻页）";

// The option as shown in the usage line ("--max-pages MAX_PAGES", "-v").
std::string usage_item(const OptSpec& spec) {
  std::string flags = spec.flags;
  std::string first = flags.substr(0, flags.find(','));
  return *spec.metavar ? first + " " + spec.metavar : first;
}

// The option as shown in the help ("--max-pages MAX_PAGES", "-v, --verbose").
std::string help_item(const OptSpec& spec) {
  std::string out;
  for (const std::string& flag : text::split(spec.flags, ",")) {
    if (!out.empty()) out += ", ";
    out += *spec.metavar ? flag + " " + spec.metavar : flag;
  }
  return out;
}

// The last long name of an option ("--verbose"), as errors name it.
std::string long_name(const OptSpec& spec) {
  std::string flags = spec.flags;
  auto comma = flags.rfind(',');
  return comma == std::string::npos ? flags : flags.substr(comma + 1);
}

const ConfigValue* lookup(const ConfigValue& defaults, const char* dest) {
  const ConfigValue* v = defaults.find(dest);
  return v && !v->is_null() ? v : nullptr;
}

std::string text_default(const ConfigValue& defaults, const char* dest, std::string_view fallback) {
  const ConfigValue* v = lookup(defaults, dest);
  return v && v->is_text() ? v->as_text() : std::string(fallback);
}

int int_default(const ConfigValue& defaults, const char* dest, int fallback) {
  const ConfigValue* v = lookup(defaults, dest);
  if (!v || !v->is_number()) return fallback;
  double d = v->as_number();
  if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
    return fallback;
  return static_cast<int>(d);
}

double real_default(const ConfigValue& defaults, const char* dest, double fallback) {
  const ConfigValue* v = lookup(defaults, dest);
  return v && v->is_number() ? v->as_number() : fallback;
}

bool bool_default(const ConfigValue& defaults, const char* dest, bool fallback) {
  const ConfigValue* v = lookup(defaults, dest);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

std::pair<double, double> delay_default(const ConfigValue& defaults) {
  const ConfigValue* v = lookup(defaults, "delay");
  if (!v || !v->is_list() || v->as_list().size() != 2) return DEFAULT_DELAY;
  const auto& items = v->as_list();
  if (!items[0].is_number() || !items[1].is_number()) return DEFAULT_DELAY;
  return {items[0].as_number(), items[1].as_number()};
}

// Every option's value when it is not given.
HarvestArgs defaults_of(const ConfigValue& d) {
  HarvestArgs a;
  a.stores_file = text_default(d, "stores_file", DEFAULT_STORES_FILE);
  if (const ConfigValue* urls = lookup(d, "store_urls"); urls && urls->is_list())
    for (const ConfigValue& u : urls->as_list())
      if (u.is_text()) a.store_urls.push_back(u.as_text());
  a.max_pages = int_default(d, "max_pages", DEFAULT_MAX_PAGES);
  a.delay = delay_default(d);
  a.out_csv = text_default(d, "out_csv", DEFAULT_OUT_CSV);
  a.db_path = text_default(d, "db_path", DEFAULT_DB_PATH);
  a.port = int_default(d, "port", DEFAULT_PORT);
  if (const ConfigValue* c = lookup(d, "chrome_path"); c && c->is_text()) a.chrome_path = c->as_text();
  a.user_data_dir = text_default(d, "user_data_dir", DEFAULT_USER_DATA_DIR);
  a.headless = bool_default(d, "headless", false);
  a.backend = text_default(d, "backend", "auto");
  a.nav_mode = text_default(d, "nav_mode", DEFAULT_NAV_MODE);
  a.on_block = text_default(d, "on_block", DEFAULT_ON_BLOCK);
  a.block_wait = real_default(d, "block_wait", DEFAULT_BLOCK_WAIT);
  a.block_retry = int_default(d, "block_retry", DEFAULT_BLOCK_RETRY);
  a.enable_prefilter = bool_default(d, "enable_prefilter", true);
  a.min_keep_rate = real_default(d, "min_keep_rate", DEFAULT_MIN_KEEP_RATE);
  a.low_rate_pages = int_default(d, "low_rate_pages", DEFAULT_LOW_RATE_PAGES);
  a.empty_pages = int_default(d, "empty_pages", DEFAULT_EMPTY_PAGES);
  a.sort_type = text_default(d, "sort_type", DEFAULT_SORT_TYPE);
  a.zero_sold_pages = int_default(d, "zero_sold_pages", DEFAULT_ZERO_SOLD_PAGES);
  a.resume = bool_default(d, "resume", true);
  a.login_check = bool_default(d, "login_check", true);
  return a;
}

// The plain text form of each default that a help text shows.
std::string shown_default(const HarvestArgs& a, std::string_view dest) {
  if (dest == "stores_file") return a.stores_file;
  if (dest == "max_pages") return std::to_string(a.max_pages);
  if (dest == "out_csv") return a.out_csv;
  if (dest == "db_path") return a.db_path;
  if (dest == "port") return std::to_string(a.port);
  if (dest == "user_data_dir") return a.user_data_dir;
  if (dest == "block_wait") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", a.block_wait);
    return buf;
  }
  if (dest == "block_retry") return std::to_string(a.block_retry);
  if (dest == "min_keep_rate") return text::py_float_repr(a.min_keep_rate);
  if (dest == "low_rate_pages") return std::to_string(a.low_rate_pages);
  if (dest == "empty_pages") return std::to_string(a.empty_pages);
  if (dest == "sort_type") return a.sort_type;
  if (dest == "zero_sold_pages") return std::to_string(a.zero_sold_pages);
  return "";
}

int to_int_arg(const OptSpec& spec, const std::string& value) {
  auto v = parse_int_text(value);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
    throw ArgParseError("argument " + long_name(spec) + ": invalid int value: " + text::py_repr(value));
  return static_cast<int>(*v);
}

double to_real_arg(const OptSpec& spec, const std::string& value) {
  // A non-finite value would make every wait or rate meaningless.
  auto v = parse_number_text(value);
  if (!v || !std::isfinite(*v))
    throw ArgParseError("argument " + long_name(spec) + ": invalid float value: " + text::py_repr(value));
  return *v;
}

const std::string& to_choice_arg(const OptSpec& spec, const std::string& value) {
  if (std::find(spec.choices.begin(), spec.choices.end(), value) != spec.choices.end()) return value;
  std::string allowed;
  for (std::string_view c : spec.choices) {
    if (!allowed.empty()) allowed += ", ";
    allowed += text::py_repr(c);
  }
  throw ArgParseError("argument " + long_name(spec) + ": invalid choice: " + text::py_repr(value) +
                      " (choose from " + allowed + ")");
}

// Stores one given value of an option into the parsed result.
void assign(HarvestArgs& a, const OptSpec& spec, const std::string& value) {
  std::string_view dest = spec.dest;
  switch (spec.kind) {
    case OptKind::kAppend:
      a.store_urls.push_back(value);
      return;
    case OptKind::kNullableText:
      a.chrome_path = value;
      return;
    case OptKind::kDelay:
      try {
        a.delay = parse_delay_arg(value);
      } catch (const DelayArgError& e) {
        throw ArgParseError("argument " + long_name(spec) + ": " + e.what());
      }
      return;
    case OptKind::kChoice: {
      const std::string& v = to_choice_arg(spec, value);
      if (dest == "backend") a.backend = v;
      else if (dest == "nav_mode") a.nav_mode = v;
      else if (dest == "on_block") a.on_block = v;
      else a.sort_type = v;
      return;
    }
    case OptKind::kInt: {
      int v = to_int_arg(spec, value);
      if (dest == "max_pages") a.max_pages = v;
      else if (dest == "port") a.port = v;
      else if (dest == "block_retry") a.block_retry = v;
      else if (dest == "low_rate_pages") a.low_rate_pages = v;
      else if (dest == "empty_pages") a.empty_pages = v;
      else a.zero_sold_pages = v;
      return;
    }
    case OptKind::kReal: {
      double v = to_real_arg(spec, value);
      if (dest == "block_wait") a.block_wait = v;
      else a.min_keep_rate = v;
      return;
    }
    case OptKind::kText:
      if (dest == "stores_file") a.stores_file = value;
      else if (dest == "out_csv") a.out_csv = value;
      else if (dest == "db_path") a.db_path = value;
      else a.user_data_dir = value;
      return;
    case OptKind::kSetTrue:
    case OptKind::kSetFalse: {
      bool v = spec.kind == OptKind::kSetTrue;
      if (dest == "headless") a.headless = v;
      else if (dest == "enable_prefilter") a.enable_prefilter = v;
      else if (dest == "resume") a.resume = v;
      else if (dest == "login_check") a.login_check = v;
      else if (dest == "retry_failed") a.retry_failed = v;
      else if (dest == "login") a.login = v;
      else if (dest == "check") a.check = v;
      else a.verbose = v;
      return;
    }
  }
}

// "--stores" from CLI11's "--stores: 1 required TEXT missing".
std::string option_in_message(const std::string& message) {
  std::size_t colon = message.find(':');
  return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

}  // namespace

ArgParser::ArgParser(ConfigValue defaults) : defaults_(std::move(defaults)) {}
ArgParser::~ArgParser() = default;
ArgParser::ArgParser(ArgParser&&) noexcept = default;
ArgParser& ArgParser::operator=(ArgParser&&) noexcept = default;

ArgParser build_arg_parser(ConfigValue defaults) { return ArgParser(std::move(defaults)); }

std::optional<HarvestArgs> ArgParser::parse(const std::vector<std::string>& argv) const {
  // CLI11 splits the command line; values are converted here so that every
  // problem is told in the words of this program.
  CLI::App app{std::string(kDescription), std::string(kProg)};
  app.set_help_flag("-h,--help");
  app.allow_extras();
  const auto& specs = option_specs();
  std::vector<CLI::Option*> options;
  for (const OptSpec& spec : specs) {
    CLI::Option* opt;
    if (*spec.metavar) {
      opt = app.add_option(spec.flags)
                ->expected(1)
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
      opt = app.add_flag(spec.flags)->disable_flag_override()->multi_option_policy(
          CLI::MultiOptionPolicy::TakeAll);
    }
    options.push_back(opt);
  }

  // A switch takes no value: "--headless=false" would read as the opposite
  // of what it says.
  for (const std::string& arg : argv) {
    if (arg == "--") break;
    std::size_t eq = arg.find('=');
    if (eq == std::string::npos || !arg.starts_with("-")) continue;
    for (const OptSpec& spec : specs) {
      if (*spec.metavar) continue;
      for (const std::string& flag : text::split(spec.flags, ","))
        if (flag == arg.substr(0, eq))
          throw ArgParseError("argument " + long_name(spec) + ": ignored explicit argument " +
                              text::py_repr(arg.substr(eq + 1)));
    }
  }

  // "--out=" gives its option the empty value, as "--out ''" does; it must
  // not take the next argument in its place.
  std::vector<std::string> given;
  bool positional = false;
  for (const std::string& arg : argv) {
    positional = positional || arg == "--";
    bool empty_value = false;
    if (!positional && arg.size() > 1 && arg.back() == '=') {
      for (const OptSpec& spec : specs)
        if (*spec.metavar)
          for (const std::string& flag : text::split(spec.flags, ","))
            empty_value = empty_value || flag + "=" == arg;
    }
    if (empty_value) {
      given.push_back(arg.substr(0, arg.size() - 1));
      given.emplace_back();
    } else {
      given.push_back(arg);
    }
  }
  std::vector<std::string> reversed(given.rbegin(), given.rend());  // CLI11 pops from the back
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::nullopt;
  } catch (const CLI::ArgumentMismatch& e) {
    std::string name = option_in_message(e.what());
    for (const OptSpec& spec : specs) {
      for (const std::string& flag : text::split(spec.flags, ",")) {
        if (flag != name) continue;
        if (*spec.metavar) throw ArgParseError("argument " + long_name(spec) + ": expected one argument");
        throw ArgParseError("argument " + long_name(spec) + ": ignored explicit argument");
      }
    }
    throw ArgParseError(e.what());
  } catch (const CLI::ParseError& e) {
    throw ArgParseError(e.what());
  }

  HarvestArgs args = defaults_of(defaults_);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const OptSpec& spec = specs[i];
    if (options[i]->count() == 0) continue;
    if (*spec.metavar) {
      for (const std::string& value : options[i]->results()) assign(args, spec, value);
    } else {
      assign(args, spec, "");
    }
  }
  std::vector<std::string> extras = app.remaining();
  if (!extras.empty())
    throw ArgParseError("unrecognized arguments: " + text::join(extras, " "));
  return args;
}

std::string ArgParser::format_usage() const {
  const std::string lead = "usage: " + std::string(kProg) + " ";
  const std::size_t width = 100;
  std::string out = lead, line;
  std::vector<std::string> items = {"[-h]"};
  for (const OptSpec& spec : option_specs()) items.push_back("[" + usage_item(spec) + "]");
  std::size_t column = lead.size();
  bool first = true;
  for (const std::string& item : items) {
    if (!first && column + 1 + item.size() > width) {
      out += "\n" + std::string(lead.size(), ' ');
      column = lead.size();
      first = true;
    }
    if (!first) {
      out += " ";
      ++column;
    }
    out += item;
    column += item.size();
    first = false;
  }
  return out + "\n";
}

std::string ArgParser::format_help() const {
  HarvestArgs shown = defaults_of(defaults_);
  std::string out = format_usage();
  out += "\n" + std::string(kDescription) + "\n\noptions:\n";
  auto row = [&out](const std::string& item, const std::string& help) {
    std::string lead = "  " + item;
    if (lead.size() <= 22) {
      out += lead + std::string(24 - lead.size(), ' ') + help + "\n";
    } else {
      out += lead + "\n" + std::string(24, ' ') + help + "\n";
    }
  };
  row("-h, --help", "show this help message and exit");
  for (const OptSpec& spec : option_specs())
    row(help_item(spec), text::replace_all(spec.help, "{default}", shown_default(shown, spec.dest)));

  const std::string prog(EXE_CLI_BASENAME);
  const std::string store_url = ALIEXPRESS_HOME() + (text::ends_with(ALIEXPRESS_HOME(), "/") ? "" : "/") +
                                "store/1102647331";
  const std::pair<std::string, std::string> examples[] = {
      {"--check", "只验证能否拉起 Chrome 并连上 CDP（不访问速卖通）"},
      {"--login", "打开 Chrome 让你登录速卖通，登录态保存在独立 profile 里"},
      {"--stores stores.txt --max-pages 30 --delay 2-5 --out \"data/result_{stamp}.csv\"",
       "按店铺列表批量采集（默认每轮写一个独立结果文件）"},
      {"--store " + store_url + " --max-pages 5", "只采单个店铺"},
  };
  out += "\n常用示例：\n";
  bool first = true;
  for (const auto& [arguments, explanation] : examples) {
    if (!first) out += "\n";
    first = false;
    out += "  " + prog + " " + arguments + "\n      " + explanation + "\n";
  }
  return out;
}

std::string ArgParser::format_error(const std::string& problem) const {
  return format_usage() + std::string(kProg) + ": error: " + problem + "\n";
}

}  // namespace sg::core
