/*
 * Turns store lists from a file, from pasted text or from separate arguments into link lists
 * without repeats, and keeps the page counters that decide when a store is given up. Entry points
 * that check their input go through store_link, which completes the text with with_scheme, splits
 * it as a URL and tests scheme and host; listed_store_links stops after with_scheme. Repeats are
 * found by comparing finished links, so order and spelling come from the first appearance.
 * StoreProgress works separately: record_page updates totals and two streaks, and should_abandon
 * only reads them, so it has to be asked after the page was recorded.
 */
#include "core/store/store_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "core/base/logging.h"
#include "core/base/os_text.h"
#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace sg::core {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

[[noreturn]] void throw_read_error(const std::string& name) {
  // Streams do not always leave errno set; an unknown cause reads as EIO.
  throw std::system_error(errno ? errno : EIO, std::generic_category(), name);
}

std::string read_utf8_file(const std::filesystem::path& path, const std::string& name) {
  // Binary mode leaves the line ends untouched, so the position reported for a bad byte is its
  // real offset in the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_read_error(name);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw_read_error(name);
  const std::size_t bad = text::find_invalid_utf8(bytes);
  if (bad != std::string::npos) {
    char detail[96];
    // Without the cast a byte such as 0xC3 would be sign-extended where char is signed and print
    // as 0xffffffc3.
    std::snprintf(detail, sizeof detail, ": 'utf-8' codec can't decode byte 0x%02x in position %zu",
                  static_cast<unsigned char>(bytes[bad]), bad);
    throw text::DecodeError(name + detail);
  }
  return bytes;
}

// Lines end at "\n", "\r\n" or a lone "\r".
std::vector<std::string_view> split_lines(std::string_view s) {
  // The views point into the caller's text, which has to outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n' && s[i] != '\r') continue;
    lines.push_back(s.substr(start, i - start));
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Blank lines in the middle are kept so that callers can number lines, but a final line end adds
  // none: "a\n\nb\n" gives "a", "", "b".
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

std::string_view before_hash(std::string_view s) { return s.substr(0, s.find('#')); }

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = get_logger("store_queue");
  return instance;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

// Whether the text begins with a scheme ("https:", "javascript:"), not with
// a host and its port ("localhost:8080/", "www.host:443").
bool has_scheme(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(s.front())) return false;
  for (char c : s.substr(0, colon)) {
    if (!ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string_view rest = s.substr(colon + 1);
  // A port: digits up to the end or the path, query or fragment.
  const std::size_t digits = rest.find_first_not_of("0123456789");
  // Nothing after the colon, or a non-digit first, means a scheme. In "localhost:8080/" four
  // digits are followed by "/", so the next line answers false; in "tel:12ab" the digits run into
  // "a", which makes it a scheme.
  if (rest.empty() || digits == 0) return true;
  return digits != std::string_view::npos && std::string_view("/?#").find(rest[digits]) == std::string_view::npos;
}

// A host a browser can be sent to: a bracketed IPv6 address (checked by
// url::split), or a name of letters, digits, "-", "." and "_" (non-ASCII
// letters of an international name included).
bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  return std::all_of(host.begin(), host.end(), [](char c) {
    // The cast is needed because bytes of non-ASCII letters are negative where char is signed and
    // would fail the comparison with 0x80.
    return static_cast<unsigned char>(c) >= 0x80 || ascii_alnum(c) || c == '-' || c == '.' || c == '_';
  });
}

// "3.3%": the rate times 100 with `decimals` places; printf rounds an exact
// half to even (0.005 shows as "0%").
std::string percent(double rate, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f%%", decimals, rate * 100);
  return buf;
}

}  // namespace

std::vector<std::string> load_stores(const std::string& stores_file, const std::vector<std::string>& extra_urls) {
  std::vector<std::string> urls;
  std::unordered_set<std::string> seen;
  auto add = [&](std::optional<std::string> link) {
    if (link && seen.insert(*link).second) urls.push_back(std::move(*link));
  };

  if (!stores_file.empty()) {
    const std::filesystem::path path = platform::path_from_utf8(stores_file);
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined ends in the same
    // warning as a missing file.
    if (std::filesystem::is_regular_file(path, ec)) {
      // The file's text is a temporary that may be gone before the loop body runs; this works
      // because each StoreLine owns a copy of its text.
      for (const StoreLine& line : parse_store_lines(read_utf8_file(path, stores_file))) {
        std::optional<std::string> link = store_link(line.text);
        if (!link) {
          logger()->warn("stores.txt 第 {} 行不是店铺链接，已跳过：{}", line.number, text::escape_controls(line.text));
        }
        // A rejected line arrives here as an empty optional, which add ignores.
        add(std::move(link));
      }
    } else {
      logger()->warn("店铺列表文件不存在，已忽略：{}", stores_file);
    }
  }
  for (const std::string& url : extra_urls) {
    const std::string_view given = text::strip(url);
    if (!given.empty() && given.front() != '#') add(given_store_link(given));
  }
  return urls;
}

std::vector<StoreLine> parse_store_lines(std::string_view content) {
  // Windows editors like to put a byte-order mark in front; it is not part
  // of the first URL.
  if (text::starts_with(content, kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
  std::vector<StoreLine> lines;
  int number = 0;
  for (std::string_view line : split_lines(content)) {
    ++number;
    const std::string_view url = text::strip(before_hash(line));
    if (!url.empty()) lines.push_back({number, std::string(url)});
  }
  return lines;
}

std::string with_scheme(std::string_view text) {
  std::string_view s = text::strip(text);
  if (has_scheme(s)) return std::string(s);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return "https://" + std::string(s);
}

bool looks_like_link(std::string_view line) {
  static const Regex pattern(R"(https?://|aliexpress\.)", Regex::kCaseless);
  return pattern.test(line);
}

StoreLinks read_store_links(const std::vector<std::string>& lines) {
  StoreLinks read;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : lines) {
    const std::string_view line = text::strip(raw);
    if (line.empty() || line.front() == '#') continue;
    std::optional<std::string> link;
    if (looks_like_link(line)) link = store_link(line);
    if (!link) {
      read.skipped.emplace_back(line);
      continue;
    }
    if (seen.insert(*link).second) read.links.push_back(std::move(*link));
  }
  return read;
}

StoreLinks read_store_links(std::string_view text) { return read_store_links(text::split(text, "\n")); }

std::vector<std::string> listed_store_links(const std::vector<std::string>& entries) {
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : entries) {
    const std::string_view given = text::strip(entry);
    if (given.empty() || given.front() == '#') continue;
    std::string link = with_scheme(given);
    if (seen.insert(link).second) links.push_back(std::move(link));
  }
  return links;
}

std::optional<std::string> store_link(std::string_view text) {
  const std::string link = with_scheme(text);
  const auto parts = url::split(link);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  if (!is_host_name(url::hostname(parts->netloc))) return std::nullopt;
  return link;
}

std::optional<std::string> given_store_link(std::string_view text) {
  std::optional<std::string> link = store_link(text);
  if (!link) logger()->warn("不是店铺链接，已跳过：{}", text::escape_controls(text::strip(text)));
  return link;
}

std::string normalize_store_url(std::string_view url) {
  std::string_view s = text::strip(before_hash(text::strip(url)));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

double StoreProgress::keep_rate() const {
  if (parsed_total <= 0) return 0.0;
  // The cast forces a floating-point division; with integers 4 / 120 would be 0.
  return static_cast<double>(kept_total) / parsed_total;
}

void StoreProgress::record_page(int parsed_count, int kept_count, int page_no) {
  ++pages_done;
  parsed_total += parsed_count;
  kept_total += kept_count;
  // Only moves forward, so recording an earlier page again does not set the saved position back.
  if (page_no > last_page) last_page = page_no;

  if (parsed_count <= 0) {
    ++empty_streak_;
    low_rate_streak_ = 0;
    return;
  }
  // Done before the size test below, so even a page with a single product ends a run of empty
  // pages.
  empty_streak_ = 0;
  // Too few products to judge the page either way.
  if (parsed_count < MIN_PAGE_ITEMS_FOR_STREAK) return;
  const double rate = static_cast<double>(kept_count) / parsed_count;
  // A page exactly at the minimum rate is not low and ends the streak.
  if (rate < min_keep_rate) {
    ++low_rate_streak_;
  } else {
    low_rate_streak_ = 0;
  }
}

std::optional<std::string> StoreProgress::should_abandon() const {
  if (!enabled) return std::nullopt;
  // Empty pages need no minimum sample, so a store can be given up before any product was parsed.
  // Streaks start at 0, so a limit of 0 is met before the first page.
  if (empty_streak_ >= empty_limit) {
    return "连续 " + std::to_string(empty_streak_) + " 页解析出 0 条商品（页面结构异常或被拦截）";
  }
  if (low_rate_streak_ >= low_rate_limit) {
    // Too small a sample only postpones the decision: the streak is kept, and a later call can
    // give up with a streak longer than the limit. Totals carried over from a resumed store count
    // towards the sample.
    if (parsed_total < MIN_SAMPLE_FOR_ABANDON || pages_done < MIN_PAGES_FOR_ABANDON) {
      return std::nullopt;
    }
    // The streak is judged page by page, so the cumulative rate shown beside it can lie above the
    // minimum when earlier pages were good.
    return "连续 " + std::to_string(low_rate_streak_) + " 页入库率低于 " + percent(min_keep_rate, 0) + "（累计入库率 " +
           percent(keep_rate(), 1) + "，样本 " + std::to_string(parsed_total) + " 条 / " + std::to_string(pages_done) +
           " 页）";
  }
  return std::nullopt;
}

std::string StoreProgress::describe() const {
  return "已采 " + std::to_string(pages_done) + " 页 / 解析 " + std::to_string(parsed_total) + " 条 / 入库 " +
         std::to_string(kept_total) + " 条 / 入库率 " + percent(keep_rate(), 1);
}

}  // namespace sg::core
