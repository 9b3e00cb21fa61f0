// The crawler's pure helpers: the drop summary, the page fingerprint, the
// sorted store URL, the mapping of the next-page script's outcome, and the
// replaceable wait between pages.
#include <chrono>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/harvest/crawler.h"
#include "core/page/block_hooks.h"

namespace sg::core {
namespace {

using ::testing::HasSubstr;

TEST(DescribeDropped, OrdersReasonsByCountWithTheirLabels) {
  struct Case {
    DropCounts counts;
    std::string want;
  };
  const Case cases[] = {
      {{.price = 12, .shipping = 8, .sold = 19, .category = 0}, "丢弃 销量19 价格12 包邮8 | "},
      {{}, ""},
      // Equal counts keep the order price, shipping, sold, category.
      {{.price = 3, .shipping = 0, .sold = 3, .category = 3}, "丢弃 价格3 销量3 类目3 | "},
      {{.price = 0, .shipping = 0, .sold = 0, .category = 1}, "丢弃 类目1 | "},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_dropped(c.counts), c.want);
}

TEST(FirstProductLink, IsTheFirstProductLinkCanonicalised) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(<a href="//www.example.com/item/1005.html?pdp_npi=4%40dis">x</a><a href="//h/item/2.html">)",
       "https://www.example.com/item/1005.html"},
      {R"(<img src='https://cdn.example.com/kf/a.jpg'><a href='http://shop.example.com/product/77?x=1#top'>)",
       "http://shop.example.com/product/77"},
      // A site-relative link has no "//" in front: it is no fingerprint.
      {R"(<a href="/item/1.html">)", ""},
      {"<p>no links at all</p>", ""},
      {"", ""},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(first_product_link(html), want) << html;
}

TEST(SortedStoreUrl, SetsTheSortParameterAndKeepsTheRest) {
  const std::string store = "https://m.example.com/store/9/pages/all-items.html";
  struct Case {
    std::string url;
    SortType sort;
    std::string want;
  };
  const Case cases[] = {
      {store, SortType::kNone, store},
      {store, SortType::kPriceDesc, store + "?shop_sortType=price_desc"},
      {store, SortType::kOrdersDesc, store + "?shop_sortType=orders_desc"},
      {store, SortType::kBestMatch, store + "?shop_sortType=bestmatch_sort"},
      {store + "?a=1&shop_sortType=price_asc&b=2", SortType::kOrdersDesc, store + "?a=1&shop_sortType=orders_desc&b=2"},
      // A key given twice keeps its first place and its last value; blank values survive.
      {store + "?a=1&b=&a=3", SortType::kPriceAsc, store + "?a=3&b=&shop_sortType=price_asc"},
      {store + "?q=red shoes#reviews", SortType::kPriceAsc, store + "?q=red+shoes&shop_sortType=price_asc#reviews"},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted_store_url(c.url, c.sort), c.want) << c.url << " " << to_text(c.sort);
}

// A browser whose script evaluation gives one fixed answer. A real browser
// cannot make the next-page script return anything but an object; this one
// stands in for a page that broke the script.
class ScriptedBrowser : public CdpBrowser {
 public:
  explicit ScriptedBrowser(std::function<nlohmann::json()> answer) : answer_(std::move(answer)) {}
  void goto_url(const std::string&, double) override {}
  std::string html(double) override { return ""; }
  nlohmann::json evaluate(const std::string&, double) override { return answer_(); }
  std::string url() override { return ""; }
  std::string title(double) override { return ""; }
  void close() override {}

 private:
  std::function<nlohmann::json()> answer_;
};

TEST(ClickNextPage, MapsFailuresAndOddValuesToAFailedClick) {
  ScriptedBrowser throws([]() -> nlohmann::json { throw BrowserError("JS 执行异常：boom"); });
  EXPECT_EQ(click_next_page(throws),
            (nlohmann::json{{"ok", false}, {"method", ""}, {"reason", "执行失败：JS 执行异常：boom"}, {"url", ""}}));

  for (const nlohmann::json& odd : {nlohmann::json::array({1, 2}), nlohmann::json(3), nlohmann::json(nullptr)}) {
    ScriptedBrowser browser([odd] { return odd; });
    EXPECT_EQ(click_next_page(browser),
              (nlohmann::json{{"ok", false}, {"method", ""}, {"reason", "返回值异常"}, {"url", ""}}));
  }

  const nlohmann::json clicked = {
      {"ok", true}, {"method", "click"}, {"reason", "已点击「下一页」| hit=x"}, {"url", "u"}};
  ScriptedBrowser browser([clicked] { return clicked; });
  EXPECT_EQ(click_next_page(browser), clicked);
}

TEST(PageDelay, IsReplaceableAndRestoredByScope) {
  int calls = 0;
  {
    ScopedPageDelay scoped([&](std::pair<double, double> range) {
      ++calls;
      return range.second;
    });
    EXPECT_EQ(page_delay({1.0, 7.5}), 7.5);
    {
      ScopedPageDelay inner([](std::pair<double, double>) { return -1.0; });
      EXPECT_EQ(page_delay({1.0, 2.0}), -1.0);
    }
    EXPECT_EQ(page_delay({0.0, 3.0}), 3.0);
  }
  EXPECT_EQ(calls, 2);
  // Back to the default: a zero range draws 0 and does not sleep.
  EXPECT_EQ(page_delay({0.0, 0.0}), 0.0);
}

TEST(PageDelay, TheDefaultDrawsInRangeAndStopsOnCtrlCOrTheStopFlag) {
  for (int i = 0; i < 50; ++i) {
    const double drawn = page_delay({0.002, 0.001});  // reversed bounds are swapped
    EXPECT_GE(drawn, 0.001);
    EXPECT_LE(drawn, 0.002);
  }
  request_interrupt();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(page_delay({30.0, 30.0}), UserInterrupt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  clear_interrupt();

  start = std::chrono::steady_clock::now();
  EXPECT_THROW(page_delay({30.0, 30.0}, StopSource([] { return true; })), StopRequested);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace sg::core
