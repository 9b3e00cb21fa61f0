// The sample store's pages as the page analysis reads them: every page of
// every store parses into exactly the catalog's records, the pagers say what
// each store means them to say, and only the interstitials look blocked.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/page/anti_bot.h"
#include "core/base/filters.h"
#include "core/page/page_nav.h"
#include "core/page/product_parser.h"
#include "core/store/store_queue.h"
#include "sample_store/catalog.h"
#include "sample_store/render.h"

namespace sg::test::sample {
namespace {

// No server is started in these tests; the address only accompanies the HTML handed to the page
// analysis.
constexpr const char* kBase = "http://127.0.0.1:8123";

// Page 1 goes without a page parameter; page 2 ends in "&page=2".
std::string listing_url(const Store& s, int page, const std::string& sort) {
  std::string url = kBase + s.path() + "?shop_sortType=" + sort;
  if (page > 1) url += "&page=" + std::to_string(page);
  return url;
}

// The view keeps a pointer to the store, so `s` has to outlive the rendering. `load` changes the
// product links but not the records parsed from them.
std::string page_html(const Catalog& c, const Store& s, int page, const std::string& sort, std::uint64_t load = 1) {
  ListingView view;
  view.store = &s;
  view.page = page;
  view.sort = sort;
  view.cards = c.page_cards(s, page, sort);
  view.load = load;
  return render_listing_page(view);
}

std::string describe(const core::Product& p) {
  std::string out;
  for (std::size_t i = 0; i < core::PRODUCT_FIELDS.size(); ++i)
    out += std::string(core::PRODUCT_FIELDS[i]) + "=" + p.field(i) + " | ";
  return out;
}

// An ASSERT in a helper leaves only the helper, so the calling loop carries on and reports other
// bad pages too. The size check comes first because the loop indexes both lists by the length of
// `got`.
void expect_same_records(const std::vector<core::Product>& got, const std::vector<core::Product>& want,
                         const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << where << " card " << i << "\n got:  " << describe(got[i])
                               << "\n want: " << describe(want[i]);
}

class SampleStorePages : public ::testing::Test {
 protected:
  // The filter rules are shared state outside the fixture; resetting them keeps the results
  // independent of the tests that ran before.
  void SetUp() override { core::active_rules::reset_to_defaults(); }
  Catalog catalog_;
};

TEST_F(SampleStorePages, EveryPageParsesIntoTheCatalogRecords) {
  for (const std::string sort : {"orders_desc", "bestmatch_sort", "price_asc"}) {
    for (const auto& s : catalog_.stores()) {
      for (int page = 1; page <= s.page_count(); ++page) {
        const auto got = core::parse_list_page(page_html(catalog_, s, page, sort), listing_url(s, page, sort));
        expect_same_records(got, catalog_.expected_page(s, page, sort),
                            s.key + " page " + std::to_string(page) + " " + sort);
      }
    }
  }
}

TEST_F(SampleStorePages, HomePageParsesIntoItsBestSellers) {
  const Store& s = catalog_.at("url");
  // The empty sort and page 1 are fillers for a page that is no listing; 7 is the load number,
  // which must not affect the records.
  ListingView view{&s, 1, "", catalog_.home_cards(s), 7};
  const auto got = core::parse_list_page(render_home_page(view), std::string(kBase) + s.home_path());
  expect_same_records(got, catalog_.expected_home(s), "home");
  EXPECT_EQ(got.size(), 12u);
}

TEST_F(SampleStorePages, ProductLinksChangeOnEveryLoadButNotTheirIdentity) {
  const Store& s = catalog_.at("click");
  const std::string a = page_html(catalog_, s, 1, "orders_desc", 1);
  const std::string b = page_html(catalog_, s, 1, "orders_desc", 2);
  EXPECT_NE(a, b);
  // Parsed without an address, so the equality rests on the HTML alone.
  EXPECT_EQ(core::parse_list_page(a), core::parse_list_page(b));
}

TEST_F(SampleStorePages, PagersTellWhereEachStoreIs) {
  for (const auto& s : catalog_.stores()) {
    const long long total = s.page_count();
    for (int page = 1; page <= total; ++page) {
      const std::string where = s.key + " page " + std::to_string(page);
      const auto info =
          core::detect_pagination(page_html(catalog_, s, page, "orders_desc"), listing_url(s, page, "orders_desc"));
      EXPECT_TRUE(info.has_pager) << where;
      // A pager that names no current page counts as page 1, so it passes on page 1 and fails on
      // any later page.
      EXPECT_EQ(info.current_page.value_or(1), page) << where;
      switch (s.paging) {
        case Paging::kClick:
          EXPECT_EQ(info.total_page, total) << where;
          // Stays false even on the last page: for these stores the total alone marks the end.
          EXPECT_FALSE(info.next_disabled) << where;
          break;
        case Paging::kSwitch:
          // No count and no disabled mark: only a failing click ends it.
          EXPECT_EQ(info.total_page, std::nullopt) << where;
          EXPECT_FALSE(info.next_disabled) << where;
          break;
        case Paging::kUrl:
          EXPECT_EQ(info.total_page, std::nullopt) << where;
          // The reverse of kClick: no total is given, and the disabled next button is the only
          // sign of the end.
          EXPECT_EQ(info.next_disabled, page == total) << where;
          break;
      }
      // The second argument is the page the crawler would open next. In a store of 6 pages, asking
      // for 6 from page 5 must give false and asking for 7 from page 6 true; kSwitch stores give
      // false throughout.
      EXPECT_EQ(core::is_last_page(info, page + 1), s.paging != Paging::kSwitch && page == total) << where;
    }
  }
}

TEST_F(SampleStorePages, OnlyTheInterstitialsLookBlocked) {
  // Runs one page past the end, since a listing opened beyond its last page must not be mistaken
  // for a block either.
  for (const auto& s : catalog_.stores())
    for (int page = 1; page <= s.page_count() + 1; ++page) {
      const auto hit =
          core::detect_block_detail(page_html(catalog_, s, page, "orders_desc"), listing_url(s, page, "orders_desc"));
      // The message is evaluated only when the check fails, that is when `hit` holds a value, so
      // the dereference is sound.
      EXPECT_FALSE(hit) << s.key << " page " << page << ": " << hit->describe();
    }

  // The slider page is paired with an ordinary listing address, so it has to be recognised by its
  // content.
  const auto slider = core::detect_block_detail(render_slider_page(3, ""), listing_url(catalog_.at("url"), 2, "x"));
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->reason, "滑块验证");

  const std::string login_url = std::string(kBase) + "/user/seller/login?bizSegment=CSP&return_url=%2F";
  const auto login = core::detect_block_detail(render_login_page("/store/1002/pages/all-items.html"), login_url);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->reason, "被要求登录（跳转登录页）");
}

// What the default rules make of each store: every rule acts somewhere, and
// the special stores are as special as their names say.
TEST_F(SampleStorePages, TheDefaultRulesActOnEveryStoreAsIntended) {
  // Drops are summed over all stores, because a single store need not trigger every rule.
  core::DropCounts all;
  for (const auto& s : catalog_.stores()) {
    const auto result = core::apply_filters(catalog_.expected_products(s));
    all.price += result.dropped.price;
    all.shipping += result.dropped.shipping;
    all.sold += result.dropped.sold;
    all.category += result.dropped.category;
    if (s.key == "cheap") {
      EXPECT_TRUE(result.kept.empty());
    } else if (s.key == "prefilter") {
      EXPECT_EQ(result.kept.size(), 2u);
    } else if (s.key != "empty" && s.key != "tiny") {
      // Enough kept for a store to be worth harvesting, but far from all.
      const double rate = static_cast<double>(result.kept.size()) / static_cast<double>(s.items.size());
      // Both bounds are exclusive: of 100 products, 21 to 79 may be kept. The stores "empty" and
      // "tiny" are exempt from this.
      EXPECT_GT(rate, 0.2) << s.key;
      EXPECT_LT(rate, 0.8) << s.key;
    }
  }
  EXPECT_GT(all.price, 0);
  EXPECT_GT(all.shipping, 0);
  EXPECT_GT(all.sold, 0);
  EXPECT_GT(all.category, 0);
}

TEST_F(SampleStorePages, SortingByOrdersLeavesTheZeroSoldStoreWithoutSalesFromPageFive) {
  for (const auto& s : catalog_.stores()) {
    for (int page = 1; page <= s.page_count(); ++page) {
      const auto records = catalog_.expected_page(s, page, "orders_desc");
      // A page without records cannot show a sale and would wrongly count as one without sales.
      if (records.empty()) continue;
      bool any_sold = false;
      for (const auto& r : records) any_sold = any_sold || core::product_sold_num(r) > 0;
      const bool zero_page = s.key == "zerosold" && page >= 5;
      // Checked in both directions: "zerosold" has no sales from page 5 on, while its earlier
      // pages and every non-empty page of the other stores must show at least one.
      EXPECT_EQ(any_sold, !zero_page) << s.key << " page " << page;
    }
  }
  // In its own order the unsold products are spread over every page.
  const Store& z = catalog_.at("zerosold");
  for (int page = 1; page <= z.page_count(); ++page) {
    int sold = 0;
    // The comparison adds 1 or 0, so this counts products with sales, not units sold.
    for (const auto& r : catalog_.expected_page(z, page, "bestmatch_sort")) sold += core::product_sold_num(r) > 0;
    EXPECT_GT(sold, 0) << page;
  }
}

// Page by page in the order the crawler opens stores by default (by orders),
// the prefilter gives up on the stores meant for it, and only there.
TEST_F(SampleStorePages, ThePrefilterGivesUpOnlyOnTheStoresMeantForIt) {
  // The exact page is pinned, so giving up earlier fails just as giving up later does. A change to
  // the default filters, the catalog or the abandon rule can shift these numbers.
  const std::map<std::string, int> gives_up_at = {{"prefilter", 9}, {"cheap", 8}, {"empty", 4}};
  for (const auto& s : catalog_.stores()) {
    core::StoreProgress progress(s.key);
    int gave_up = 0;
    for (int page = 1; page <= s.page_count() && !gave_up; ++page) {
      const auto records = catalog_.expected_page(s, page, "orders_desc");
      // Passes on how many records the page had and how many of them the filters kept; the
      // progress object gathers this page by page, so the pages must come in order.
      progress.record_page(static_cast<int>(records.size()), static_cast<int>(core::apply_filters(records).kept.size()),
                           page);
      if (progress.should_abandon()) gave_up = page;
    }
    const auto it = gives_up_at.find(s.key);
    // Pages start at 1, so 0 can stand for "never gave up", which is required of every store not
    // in the map.
    EXPECT_EQ(gave_up, it == gives_up_at.end() ? 0 : it->second) << s.key;
  }
}

// Every way of writing a card occurs somewhere, so the pages above test them all.
TEST_F(SampleStorePages, TheCatalogUsesEveryCardVariant) {
  // The sets collect the distinct values in use, and the sizes below are fixed numbers. A new
  // variant that some product uses breaks its count until the number is raised; one that no
  // product uses goes unnoticed.
  std::set<int> kinds, titles, images, prices, ships, solds, categories;
  for (const auto& s : catalog_.stores())
    for (const auto& it : s.items) {
      kinds.insert(static_cast<int>(it.kind));
      titles.insert(static_cast<int>(it.title_style));
      images.insert(static_cast<int>(it.image_style));
      prices.insert(static_cast<int>(it.price_style));
      ships.insert(static_cast<int>(it.ship));
      solds.insert(static_cast<int>(it.sold_style));
      categories.insert(static_cast<int>(it.category_style));
    }
  EXPECT_EQ(kinds.size(), 3u);
  EXPECT_EQ(titles.size(), 4u);
  EXPECT_EQ(images.size(), 5u);
  EXPECT_EQ(prices.size(), 7u);
  EXPECT_EQ(ships.size(), 9u);
  EXPECT_EQ(solds.size(), 9u);
  EXPECT_EQ(categories.size(), 3u);
}

TEST_F(SampleStorePages, TheCatalogDependsOnlyOnItsSeed) {
  // Built with the default seed, like catalog_, so equal records show that generation repeats
  // exactly; the neighbouring seed must give different ones.
  const Catalog again;
  const Catalog other(kDefaultSeed + 1);
  const Store& s = catalog_.at("long");
  EXPECT_EQ(catalog_.expected_page(s, 3, "orders_desc"), again.expected_page(again.at("long"), 3, "orders_desc"));
  EXPECT_NE(catalog_.expected_products(s), other.expected_products(other.at("long")));
}

}  // namespace
}  // namespace sg::test::sample
