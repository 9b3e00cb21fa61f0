// Product filter rules: whether a harvested product is kept or dropped, and
// why; plus the two number readers the rest of the engine uses for prices and
// sold counts.
//
// None of these functions throws for bad content: an unreadable price reads as
// -1.0, an unreadable sold count as -1, an unreadable category as empty.
//
// The active rules. Five process-wide values, living in the nested namespace
// `sg::core::active_rules` (the code defaults of the same names are the
// constants in config.h). They start from those code defaults, are replaced by
// `apply_rules` (config_loader.h) and are read afresh by every check, so a
// change takes effect with the next product judged. Each value is replaced as
// a whole and may be replaced from another thread while a filter reads it: a
// reader sees the old or the new value, never a torn one. The five values are
// not one snapshot: a product judged during an update may see a mix.
#ifndef SG_CORE_BASE_FILTERS_H_
#define SG_CORE_BASE_FILTERS_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/product.h"

namespace sg::core {

namespace active_rules {

// The minimum-price rule is on.
bool enable_min_price();
void set_enable_min_price(bool on);

// The minimum discount price, compared with the price number as it stands
// (no currency conversion).
double min_price_usd();
void set_min_price_usd(double value);

// The free-shipping rule is on.
bool exclude_free_shipping();
void set_exclude_free_shipping(bool on);

// The zero-sold rule is on.
bool exclude_zero_sold();
void set_exclude_zero_sold(bool on);

// Category paths to drop, each with all its sub-categories; empty turns the
// rule off. The returned list is immutable and stays valid while held, even
// when another thread replaces the blacklist meanwhile.
std::shared_ptr<const std::vector<std::string>> category_blacklist();
void set_category_blacklist(std::vector<std::string> paths);

// All five back to the code defaults of config.h.
void reset_to_defaults();

}  // namespace active_rules

// ---- Reasons ----------------------------------------------------------------

inline constexpr std::string_view REASON_PRICE = "price";
inline constexpr std::string_view REASON_SHIPPING = "shipping";
inline constexpr std::string_view REASON_SOLD = "sold";
inline constexpr std::string_view REASON_CATEGORY = "category";

// A sold count above this is treated as unreadable.
inline constexpr long long SOLD_MAX = 9999999;

// ---- Number readers -------------------------------------------------------------

// A price number ("1,234.56", "1.234,56", "12,99", "1,299") with its decimal
// mark settled to ".": with both "." and ",", the last one is the mark; a lone
// "," followed by exactly two digits is a decimal comma; every other ","
// groups thousands and goes. The one reading of the mark for the filters and
// the parser alike.
std::string settle_decimal_mark(std::string_view number);

// The first number of a price text ("US $12.34", "12,99", "1.234,56",
// "851.08元"), with the decimal mark decided from the commas and dots. -1.0
// when there is none, it cannot be read, or it is not above 0.
double parse_price_num(std::string_view price_text);

// The first number of a sold text ("123 sold", "1.2K sold", "10K+", "已售 5"),
// K and M multiplying (rounded half to even), else the fraction cut off. -1
// when there is none or it is above SOLD_MAX.
long long parse_sold_num(std::string_view sold_text);

double product_price_num(const Product& product);    // of discountPrice
long long product_sold_num(const Product& product);  // of sold

// ---- Categories ---------------------------------------------------------------

// Comparison form: white space removed, "＞" as ">", trailing ">" dropped.
std::string normalize_category(std::string_view category);

// True when the category equals an active blacklist rule or lies below one
// (begins with the rule followed by ">"). A mere text prefix is no match.
bool is_blacklisted_category(std::string_view category);

// ---- The four rules, each reading the active rules when called ----------------------

bool is_below_min_price(const Product& product);
bool is_free_shipping_product(const Product& product);
bool is_zero_sold_product(const Product& product);

// The first rule that hits, in the order category, price, shipping, sold;
// nullopt when the product passes.
std::optional<std::string_view> reject_reason(const Product& product);
bool should_keep(const Product& product);

// Drop counts of one batch, always holding all four reasons.
struct DropCounts {
  int price = 0;
  int shipping = 0;
  int sold = 0;
  int category = 0;

  // The count of a reason value (0 for an unknown one).
  int get(std::string_view reason) const;
  // (reason, count) in the order price, shipping, sold, category.
  std::array<std::pair<std::string_view, int>, 4> items() const;
  int total() const { return price + shipping + sold + category; }
  bool operator==(const DropCounts&) const = default;
};

struct FilterResult {
  std::vector<Product> kept;  // input order
  DropCounts dropped;
};

// Splits a batch into the kept products and the drop counts by reason.
FilterResult apply_filters(const std::vector<Product>& products);

}  // namespace sg::core

#endif  // SG_CORE_BASE_FILTERS_H_
