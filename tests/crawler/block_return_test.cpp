// A listing paged in place whose click meets a check: once the check is over
// (solved by a person, or passed by itself) the marketplace sends the browser
// back to the store's own address, which is page 1. The crawler must notice
// that the page it reads is page 1 again, click its way back, and harvest the
// store to its real end; the resume seek must do the same on its way.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crawler/crawler_fixture.h"
#include "crawler/expectations.h"
#include "support/log_capture.h"

namespace sg::core {
namespace {

using test::ExpectedHarvest;
using test::LogCapture;
using test::page_range;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::string_view kStore = "four";  // 4 pages, paged in place

class BlockReturn : public Crawler {
 protected:
  void SetUp() override {
    Crawler::SetUp();
    config_.nav_mode = NavMode::kClick;
    config_.on_block = BlockPolicy::kWait;
  }
  // Each case of a table in a database and a request log of its own.
  void start_case() {
    store_.clear_rules();
    store_.clear_log();
    repo_ = std::make_unique<StoreRepo>(dir_.path() / ("case-" + std::to_string(++cases_) + ".db"), "run-1");
    repo_->start_run("run-1", (dir_.path() / "result.csv").string());
  }
  // Crawls the store and returns the log lines.
  std::vector<std::string> crawl_logged(StoreCrawler& c, const std::optional<StoreState>& resume = std::nullopt) {
    LogCapture log;
    crawl(c, kStore, resume);
    return log.lines();
  }
  std::vector<Product> pages(int first, int last) {
    return ExpectedHarvest(store_.catalog()).add_pages(kStore, page_range(first, last)).products();
  }
  static std::string going_back(int page) {
    return "  验证后页面回到了店铺首页，正在点击「下一页」回到第 " + std::to_string(page) + " 页";
  }
  static std::string back_on(int page) { return "  已回到第 " + std::to_string(page) + " 页，继续采集"; }

  int cases_ = 0;
};

TEST_F(BlockReturn, AClickThatEndsOnPage1AfterACheckClicksBackAndHarvestsTheWholeStore) {
  struct Case {
    const char* what;
    int page;                 // the page whose click meets the check
    bool by_person;           // else it passes by itself a second after it shows
    std::vector<int> opened;  // the check goes back to page 1, then the return opens it
    StoreStatus status;
    const char* note;
  };
  const Case cases[] = {
      {"solved by a person on the way to page 2",
       2,
       true,
       {1, 2, 1, 1, 2, 3, 4},
       STATUS_ABANDONED,
       "已到末页；本轮曾遇反爬拦截，未确认采完，需重试"},
      {"solved by a person on the way to page 3",
       3,
       true,
       {1, 2, 3, 1, 1, 2, 3, 4},
       STATUS_ABANDONED,
       "已到末页；本轮曾遇反爬拦截，未确认采完，需重试"},
      // The crawler never sees this one: it is over while the cards are awaited.
      {"passing by itself", 2, false, {1, 2, 1, 1, 2, 3, 4}, STATUS_DONE, "已到末页"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    const std::string rule = "captcha?store=four&page=" + std::to_string(c.page);
    store_.add_rule(c.by_person ? rule : rule + "&clear_after=1");
    auto handler = std::make_shared<ScriptedHandler>([this] {
      store_.clear_rules();  // the person solves the check in the browser
      return BlockAction::kRetry;
    });
    set_block_handler(handler);
    auto crawler_ = crawler();
    crawler_->wait_items_timeout = 8.0;  // long enough to outlast a check that passes by itself

    const auto lines = crawl_logged(*crawler_);
    EXPECT_EQ(handler->reasons.size(), c.by_person ? 1u : 0u);
    EXPECT_THAT(store_.pages_opened(kStore), ElementsAreArray(c.opened));
    EXPECT_THAT(lines, Contains(going_back(c.page)));
    EXPECT_THAT(lines, Contains(back_on(c.page)));
    const StoreState state = state_of(kStore);
    EXPECT_EQ(state.status, c.status);
    EXPECT_EQ(state.note, c.note);
    EXPECT_EQ(state.pages_done, 4);
    EXPECT_EQ(state.last_page, 4);
    EXPECT_EQ(saved(kStore), pages(1, 4));
  }
}

TEST_F(BlockReturn, APageThatCannotBeReachedAgainAbandonsTheStoreAfterItsLastRecordedPage) {
  struct Case {
    const char* what;
    std::vector<std::string> rules;
    bool stop_on_the_way;  // a stop once the return opens page 1
    const char* note;
  };
  const std::string passing = "captcha?store=four&page=2&hits=1&clear_after=0.5";
  const Case cases[] = {
      {"back on page 1 after each of two returns", {passing, passing, passing}, false, "验证后未能回到第 2 页"},
      // Answered after the click's time is up (3 s).
      {"the return's click changes nothing",
       {passing, "slow?store=four&page=2&hits=1&seconds=5"},
       false,
       "验证后未能回到第 2 页"},
      {"a stop during the return", {passing}, true, "用户手动停止"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    for (const auto& rule : c.rules) store_.add_rule(rule);
    config_.stop_flag = nullptr;
    if (c.stop_on_the_way)
      config_.stop_flag = [this] {
        // Page 1, the click to page 2, page 1 again after the check, the return's page 1.
        return store_.pages_opened(kStore).size() >= 4;
      };
    auto crawler_ = crawler();
    crawler_->wait_items_timeout = 5.0;

    const auto lines = crawl_logged(*crawler_);
    const StoreState state = state_of(kStore);
    EXPECT_EQ(state.status, STATUS_ABANDONED);
    EXPECT_EQ(state.note, c.note);
    EXPECT_EQ(state.pages_done, 1);
    EXPECT_EQ(state.last_page, 1);
    EXPECT_EQ(saved(kStore), pages(1, 1));
    EXPECT_THAT(lines, Contains(going_back(2)));
    EXPECT_THAT(lines, ::testing::Not(Contains(back_on(2))));
  }
  config_.stop_flag = nullptr;
}

TEST_F(BlockReturn, TheResumeSeekStartsOverWhenAClickLandsOnPage1Again) {
  struct Case {
    const char* what;
    int checks;  // clicks to page 2 that meet a check passing by itself
    StoreStatus status;
    const char* note;
    int last_page;
  };
  const Case cases[] = {
      {"once", 1, STATUS_DONE, "已到末页", 4},
      {"more often than it may start over", 3, STATUS_ABANDONED, "断点续采定位失败", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    for (int i = 0; i < c.checks; ++i) store_.add_rule("captcha?store=four&page=2&hits=1&clear_after=0.5");
    auto crawler_ = crawler();
    crawler_->wait_items_timeout = 5.0;

    const auto lines = crawl_logged(*crawler_, recorded_up_to(kStore, 3));
    EXPECT_THAT(lines, Contains("  断点续采：第 1/2 次点击后页面回到了店铺首页，从第 1 页重新定位"));
    const StoreState state = state_of(kStore);
    EXPECT_EQ(state.status, c.status);
    EXPECT_EQ(state.note, c.note);
    EXPECT_EQ(state.last_page, c.last_page);
    if (c.last_page == 4) {
      EXPECT_EQ(saved(kStore), pages(4, 4));
    } else {
      EXPECT_THAT(saved(kStore), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace sg::core
