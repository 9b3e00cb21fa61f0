#include "core/base/filters.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "core/base/config.h"
#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/base/utils.h"

namespace sg::core {

// ---- Active rules -----------------------------------------------------------------

namespace active_rules {
namespace {

std::atomic<bool> g_enable_min_price{ENABLE_MIN_PRICE};
std::atomic<double> g_min_price_usd{MIN_PRICE_USD};
std::atomic<bool> g_exclude_free_shipping{EXCLUDE_FREE_SHIPPING};
std::atomic<bool> g_exclude_zero_sold{EXCLUDE_ZERO_SOLD};

// The blacklist is an immutable list swapped whole; the lock guards only the
// pointer, so readers hold their own reference for as long as they need it.
struct Blacklist {
  std::mutex mu;
  std::shared_ptr<const std::vector<std::string>> paths =
      std::make_shared<const std::vector<std::string>>(default_category_blacklist());
};

Blacklist& blacklist() {
  static Blacklist* b = new Blacklist();  // never destroyed: filters may run during exit
  return *b;
}

}  // namespace

bool enable_min_price() { return g_enable_min_price.load(); }
void set_enable_min_price(bool on) { g_enable_min_price.store(on); }
double min_price_usd() { return g_min_price_usd.load(); }
void set_min_price_usd(double value) { g_min_price_usd.store(value); }
bool exclude_free_shipping() { return g_exclude_free_shipping.load(); }
void set_exclude_free_shipping(bool on) { g_exclude_free_shipping.store(on); }
bool exclude_zero_sold() { return g_exclude_zero_sold.load(); }
void set_exclude_zero_sold(bool on) { g_exclude_zero_sold.store(on); }

std::shared_ptr<const std::vector<std::string>> category_blacklist() {
  Blacklist& b = blacklist();
  std::lock_guard<std::mutex> lock(b.mu);
  return b.paths;
}

void set_category_blacklist(std::vector<std::string> paths) {
  auto fresh = std::make_shared<const std::vector<std::string>>(std::move(paths));
  Blacklist& b = blacklist();
  std::lock_guard<std::mutex> lock(b.mu);
  b.paths = std::move(fresh);
}

void reset_to_defaults() {
  set_enable_min_price(ENABLE_MIN_PRICE);
  set_min_price_usd(MIN_PRICE_USD);
  set_exclude_free_shipping(EXCLUDE_FREE_SHIPPING);
  set_exclude_zero_sold(EXCLUDE_ZERO_SOLD);
  set_category_blacklist(default_category_blacklist());
}

}  // namespace active_rules

namespace {

const Regex& price_re() {
  static const Regex re("((?:US|C|AU|CA|GB|HK|EU)\\s*\\$?|\\$|£|€|¥|元|RMB)?\\s*(\\d[\\d.,]{0,15})\\s*(元|RMB)?",
                        Regex::kCaseless);
  return re;
}

const Regex& euro_decimal_re() {
  static const Regex re("^\\d+,\\d{2}$");
  return re;
}

const Regex& sold_re() {
  static const Regex re("(?:sold|件|已售|销量)?\\s*(\\d[\\d,]*\\.?\\d*)\\s*([KM])?\\+?(?:\\s*(?:sold|件|已售|销量))?",
                        Regex::kCaseless);
  return re;
}

// The patterns match any Unicode decimal digit ("１２", "١٢"), as the pages'
// number readers always have; the conversion below wants ASCII. Unicode lays
// out every decimal digit set as ten consecutive code points starting at
// zero, so a digit's value is how many digits directly precede it, modulo 10.
std::string ascii_digits(std::string_view s) {
  static const Regex kDigit("^\\d$");
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = text::decode(s, i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    std::string one(s.substr(start, i - start));
    if (!kDigit.test(one)) {
      out.append(one);
      continue;
    }
    int before = 0;
    for (char32_t prev = cp - 1; before < 40 && prev > 0; --prev, ++before) {
      std::string enc;
      text::append_utf8(enc, prev);
      if (!kDigit.test(enc)) break;
    }
    out.push_back(static_cast<char>('0' + before % 10));
  }
  return out;
}

// A plain decimal number ("12", "12.5", "12.", ".5"); nullopt otherwise.
std::optional<double> read_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// The decimal `digits` ("1.2", "12.", "2.0005") times 10^shift, computed on
// the digits so that "2.0005K" is exactly 2000.5. With a shift (a K or M
// suffix) the result is rounded half to even, without one the fraction is cut
// off. -1 when the result is above `max`.
long long scaled_count(std::string_view digits, int shift, long long max) {
  std::size_t dot = digits.find('.');
  std::string whole(digits.substr(0, dot));
  std::string frac(dot == std::string_view::npos ? "" : digits.substr(dot + 1));
  if (whole.empty() && frac.empty()) return -1;
  for (int i = 0; i < shift; ++i) {
    whole.push_back(frac.empty() ? '0' : frac.front());
    if (!frac.empty()) frac.erase(0, 1);
  }
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.size() > 15) return -1;
  long long count = whole.empty() ? 0 : std::stoll(whole);
  if (shift > 0 && !frac.empty()) {
    bool rest_zero = frac.find_first_not_of('0', 1) == std::string::npos;
    if (frac[0] > '5' || (frac[0] == '5' && (!rest_zero || count % 2 == 1))) ++count;
  }
  return count > max ? -1 : count;
}

}  // namespace

std::string settle_decimal_mark(std::string_view num) {
  const std::size_t dot = num.rfind('.'), comma = num.rfind(',');
  if (dot != std::string_view::npos && comma != std::string_view::npos) {
    if (dot > comma) return text::replace_all(num, ",", "");
    return text::replace_all(text::replace_all(num, ".", ""), ",", ".");
  }
  if (comma != std::string_view::npos && euro_decimal_re().test(num)) return text::replace_all(num, ",", ".");
  return text::replace_all(num, ",", "");
}

double parse_price_num(std::string_view price_text) {
  std::string_view trimmed = text::strip(price_text);
  if (trimmed.empty()) return -1.0;
  auto m = price_re().search(trimmed);
  if (!m) return -1.0;
  auto value = read_decimal(settle_decimal_mark(ascii_digits(m->group(2))));
  if (!value || !(*value > 0) || !std::isfinite(*value)) return -1.0;
  return *value;
}

long long parse_sold_num(std::string_view sold_text) {
  std::string_view trimmed = text::strip(sold_text);
  if (trimmed.empty()) return -1;
  auto m = sold_re().search(trimmed);
  if (!m) return -1;
  std::string_view suffix = m->group(2);
  int shift = suffix.empty() ? 0 : (suffix == "K" || suffix == "k") ? 3 : 6;
  return scaled_count(text::replace_all(ascii_digits(m->group(1)), ",", ""), shift, SOLD_MAX);
}

double product_price_num(const Product& product) { return parse_price_num(product.discountPrice); }

long long product_sold_num(const Product& product) { return parse_sold_num(product.sold); }

std::string normalize_category(std::string_view category) {
  std::string out = to_halfwidth_gt(compact(category));
  while (!out.empty() && out.back() == '>') out.pop_back();
  return out;
}

namespace {

// Normalised forms of every blacklist seen, keyed by the raw list. A new list
// is a new key, so replacing the blacklist needs no explicit reset. Guarded:
// filters may run on more than one thread (desktop harvest and rules tab).
std::shared_ptr<const std::vector<std::string>> normalized_blacklist() {
  using Rules = std::shared_ptr<const std::vector<std::string>>;
  struct Cache {
    std::mutex mu;
    std::map<std::vector<std::string>, Rules> entries;
    Rules last_raw;  // fast path: the list seen last and its normal form
    Rules last_normal;
  };
  static Cache* cache = new Cache();

  Rules raw = active_rules::category_blacklist();
  std::lock_guard<std::mutex> lock(cache->mu);
  if (raw == cache->last_raw) return cache->last_normal;
  auto it = cache->entries.find(*raw);
  if (it == cache->entries.end()) {
    std::vector<std::string> normal;
    for (const std::string& rule : *raw) {
      std::string n = normalize_category(rule);
      if (!n.empty()) normal.push_back(std::move(n));
    }
    it = cache->entries.emplace(*raw, std::make_shared<const std::vector<std::string>>(std::move(normal))).first;
  }
  cache->last_raw = raw;
  cache->last_normal = it->second;
  return it->second;
}

}  // namespace

bool is_blacklisted_category(std::string_view category) {
  std::string cat = normalize_category(category);
  if (cat.empty()) return false;
  auto rules = normalized_blacklist();
  for (const std::string& rule : *rules) {
    if (cat == rule) return true;
    if (cat.size() > rule.size() && cat.compare(0, rule.size(), rule) == 0 && cat[rule.size()] == '>') return true;
  }
  return false;
}

bool is_below_min_price(const Product& product) {
  if (!active_rules::enable_min_price()) return false;
  return product_price_num(product) < active_rules::min_price_usd();
}

bool is_free_shipping_product(const Product& product) {
  if (!active_rules::exclude_free_shipping()) return false;
  return is_free_shipping_text(product.shipping);
}

bool is_zero_sold_product(const Product& product) {
  if (!active_rules::exclude_zero_sold()) return false;
  return product_sold_num(product) <= 0;
}

std::optional<std::string_view> reject_reason(const Product& product) {
  if (is_blacklisted_category(product.category)) return REASON_CATEGORY;
  if (is_below_min_price(product)) return REASON_PRICE;
  if (is_free_shipping_product(product)) return REASON_SHIPPING;
  if (is_zero_sold_product(product)) return REASON_SOLD;
  return std::nullopt;
}

bool should_keep(const Product& product) { return !reject_reason(product).has_value(); }

int DropCounts::get(std::string_view reason) const {
  for (const auto& [name, count] : items())
    if (name == reason) return count;
  return 0;
}

std::array<std::pair<std::string_view, int>, 4> DropCounts::items() const {
  return {{{REASON_PRICE, price}, {REASON_SHIPPING, shipping}, {REASON_SOLD, sold}, {REASON_CATEGORY, category}}};
}

FilterResult apply_filters(const std::vector<Product>& products) {
  FilterResult result;
  for (const Product& product : products) {
    auto reason = reject_reason(product);
    if (!reason) {
      result.kept.push_back(product);
    } else if (*reason == REASON_PRICE) {
      ++result.dropped.price;
    } else if (*reason == REASON_SHIPPING) {
      ++result.dropped.shipping;
    } else if (*reason == REASON_SOLD) {
      ++result.dropped.sold;
    } else {
      ++result.dropped.category;
    }
  }
  return result;
}

}  // namespace sg::core
