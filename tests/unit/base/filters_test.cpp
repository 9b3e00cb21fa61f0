/*
 * Checks how product texts are read as prices, sold counts and categories, and how the active
 * rules turn them into a reason for rejection. The rules are shared state behind active_rules that
 * reject_reason and is_blacklisted_category consult, so tests depending on them use the fixture,
 * while the pure parsing tests do without it. The last test changes that state from a second
 * thread during filtering.
 */
#include "core/base/filters.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/config.h"

namespace sg::core {
namespace {

// Every test starts and ends with the code defaults in force.
class Filters : public ::testing::Test {
 protected:
  void SetUp() override { active_rules::reset_to_defaults(); }
  void TearDown() override { active_rules::reset_to_defaults(); }
};

// The default category is outside the default blacklist, so a product trips that rule only when a
// test passes another category.
Product make(std::string price, std::string shipping, std::string sold, std::string category = "家居>厨房") {
  Product p;
  p.title = "t";
  p.discountPrice = std::move(price);
  p.shipping = std::move(shipping);
  p.sold = std::move(sold);
  p.category = std::move(category);
  p.link = "https://h/item/1.html";
  return p;
}

TEST(ParsePriceNum, Table) {
  struct Case {
    const char* text;
    double want;
  };
  // -1 means no usable price, and zero counts as none. A lone comma before two final digits is a
  // decimal mark ("12,99" is 12.99), but "12,9" reads as 129. With both marks present the later
  // one is the decimal, so "1.234,56" is 1234.56. A range gives its first number.
  const Case cases[] = {
      {"$23.24", 23.24}, {"US $12.34", 12.34},  {"1,234.56", 1234.56}, {"12,99", 12.99}, {"851.08元", 851.08},
      {"$10 - $20", 10}, {"1.234,56", 1234.56}, {"1.234", 1.234},      {"12,9", 129},    {"€ 7,50", 7.5},
      {"RMB 3", 3},      {"１２.５", 12.5},     {"0.00", -1},          {"", -1},         {"   ", -1},
      {"价格面议", -1},  {"1.2.3", -1},         {"12.", 12},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(parse_price_num(c.text), c.want) << c.text;
}

TEST(ParseSoldNum, Table) {
  struct Case {
    const char* text;
    long long want;
  };
  // Zero is a real count here, unlike in prices; -1 means unusable, which includes 10000000 and
  // above. A plain "12.7" loses its fraction, while scaled values round with ties going to the
  // even neighbour: 2.0005K is 2000.5 and gives 2000, 2.0015K is 2001.5 and gives 2002.
  const Case cases[] = {
      {"123 sold", 123},
      {"1.2K sold", 1200},
      {"10K+ sold", 10000},
      {"1.5M sold", 1500000},
      {"11 件", 11},
      {"已售 5", 5},
      {"销量 3,200", 3200},
      {"10M+ sold", -1},
      {"12.7", 12},
      {"no digits", -1},
      {"", -1},
      {"0 sold", 0},
      {"2.0005K", 2000},
      {"2.0015K", 2002},
      {"0.0025M", 2500},
      {"1.5k", 1500},
      {"9999999", 9999999},
      {"10000000", -1},
      {"Top 3 · 500 sold", 3},  // the first number wins
      {"１２ sold", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sold_num(c.text), c.want) << c.text;
}

TEST(NormalizeCategory, SpacesFullWidthAndTrailingSeparators) {
  EXPECT_EQ(normalize_category("汽车及零配件 ＞ 汽车门锁系统 ＞\u3000"), "汽车及零配件>汽车门锁系统");
  EXPECT_EQ(normalize_category("A>b>>"), "A>b");
  EXPECT_EQ(normalize_category(" > "), "");
}

TEST_F(Filters, BlacklistMatchesRuleAndSubcategoriesOnly) {
  EXPECT_TRUE(is_blacklisted_category("汽车及零配件>汽车门锁系统"));
  EXPECT_TRUE(is_blacklisted_category("汽车及零配件 > 汽车门锁系统 > 汽车钥匙"));
  // Whole path segments are compared, not raw prefixes: this name begins with the rule's text but
  // is a different category.
  EXPECT_FALSE(is_blacklisted_category("汽车及零配件>汽车门锁系统配件"));
  EXPECT_FALSE(is_blacklisted_category("汽车及零配件"));
  EXPECT_FALSE(is_blacklisted_category(""));

  // A rule written with a trailing separator acts like the rule without it.
  active_rules::set_category_blacklist({"家居＞厨房>", "   ", ""});
  EXPECT_TRUE(is_blacklisted_category("家居>厨房"));
  EXPECT_TRUE(is_blacklisted_category("家居>厨房>刀具"));
  EXPECT_FALSE(is_blacklisted_category("家居>厨房用品"));
  // Setting the list replaces the earlier rules instead of adding to them, so the default entry no
  // longer hits.
  EXPECT_FALSE(is_blacklisted_category("汽车及零配件>汽车门锁系统"));

  active_rules::set_category_blacklist({});
  EXPECT_FALSE(is_blacklisted_category("家居>厨房"));
}

TEST_F(Filters, ReasonsInOrderWithDefaultRules) {
  struct Case {
    Product p;
    std::optional<std::string_view> want;
  };
  // Rows that break two rules fix the order of checks: category comes before price, and shipping
  // before sold. The minimum is inclusive, as $10.00 passes, and an empty price or sold text is
  // rejected like a low one. "不包邮" contains "包邮" yet must not count as free shipping.
  const Case cases[] = {
      {make("$10.00", "不包邮", "5"), std::nullopt},
      {make("$9.99", "不包邮", "5"), REASON_PRICE},
      {make("", "不包邮", "5"), REASON_PRICE},
      {make("$9.99", "不包邮", "5", "汽车及零配件>汽车门锁系统"), REASON_CATEGORY},
      {make("$20", "Free Shipping", "5"), REASON_SHIPPING},
      {make("$20", "包邮 ", "0"), REASON_SHIPPING},
      {make("$20", "", "5"), std::nullopt},
      {make("$20", "不包邮", "0"), REASON_SOLD},
      {make("$20", "不包邮", ""), REASON_SOLD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reject_reason(c.p), c.want) << c.p.discountPrice << " " << c.p.sold;
    EXPECT_EQ(should_keep(c.p), !c.want.has_value());
  }
}

TEST_F(Filters, SwitchedOffRulesNeverHit) {
  active_rules::set_enable_min_price(false);
  active_rules::set_exclude_free_shipping(false);
  active_rules::set_exclude_zero_sold(false);
  EXPECT_EQ(reject_reason(make("", "包邮", "")), std::nullopt);

  active_rules::set_enable_min_price(true);
  active_rules::set_min_price_usd(12.5);
  EXPECT_EQ(reject_reason(make("$12.49", "包邮", "")), REASON_PRICE);
  EXPECT_EQ(reject_reason(make("$12.50", "包邮", "")), std::nullopt);
}

TEST_F(Filters, ApplyFiltersKeepsOrderAndCountsEveryReason) {
  FilterResult empty = apply_filters({});
  EXPECT_TRUE(empty.kept.empty());
  EXPECT_EQ(empty.dropped, DropCounts{});
  // The counts are listed with price first and category last, although category is checked before
  // price.
  auto items = empty.dropped.items();
  EXPECT_EQ(items[0].first, "price");
  EXPECT_EQ(items[3].first, "category");

  std::vector<Product> batch = {
      make("$11", "不包邮", "5"), make("$1", "不包邮", "5"),  make("$11", "包邮", "5"),
      make("$12", "不包邮", "3"), make("$11", "不包邮", "0"), make("$1", "包邮", "0", "汽车及零配件>汽车门锁系统"),
  };
  batch[3].title = "second kept";
  FilterResult r = apply_filters(batch);
  ASSERT_EQ(r.kept.size(), 2u);
  EXPECT_EQ(r.kept[1].title, "second kept");
  // The last product breaks all four rules but is counted once, under category, so each reason
  // ends at 1.
  EXPECT_EQ(r.dropped, (DropCounts{1, 1, 1, 1}));
  EXPECT_EQ(r.dropped.get("sold"), 1);
  EXPECT_EQ(r.dropped.get("nope"), 0);
}

// Rules replaced on one thread while another filters: every check sees a
// whole old or new value (run under ThreadSanitizer with -DSG_TSAN=ON).
TEST_F(Filters, RulesReplacedWhileAnotherThreadFilters) {
  const std::vector<std::string> a = {"家居>厨房"};
  const std::vector<std::string> b = {"家居>卧室", "家居>客厅"};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The setters are separate calls, so the reader may meet a new price beside an old blacklist.
    // For example, i = 3 sets the minimum to 5.0, switches the price rule off and installs list a.
    for (int i = 0; i < 2000; ++i) {
      active_rules::set_min_price_usd(i % 2 ? 5.0 : 50.0);
      active_rules::set_enable_min_price(i % 3 != 0);
      active_rules::set_exclude_zero_sold(i % 2 == 0);
      active_rules::set_category_blacklist(i % 2 ? a : b);
    }
    done = true;
  });
  // At $20 the price rule hits only while the minimum is 50, and the category rule only under list
  // a, whose kitchen entry covers this subcategory. Three sold and paid shipping keep the other
  // two rules from hitting.
  const Product kitchen = make("$20", "不包邮", "3", "家居>厨房>刀具");
  int checks = 0;
  // Going on to at least 1000 checks keeps the reader busy even if the writer finishes early.
  while (!done || checks < 1000) {
    auto reason = reject_reason(kitchen);
    // Whatever mix of rules is seen, only the rules that can hit do.
    if (reason) {
      EXPECT_TRUE(*reason == REASON_CATEGORY || *reason == REASON_PRICE);
    }
    auto list = active_rules::category_blacklist();
    // The defaults are accepted too, since the reader may look before the writer's first change.
    EXPECT_TRUE(*list == a || *list == b || *list == default_category_blacklist());
    double min = active_rules::min_price_usd();
    EXPECT_TRUE(min == 5.0 || min == 50.0 || min == MIN_PRICE_USD);
    ++checks;
  }
  writer.join();
}

}  // namespace
}  // namespace sg::core
