// The store crawler in a real headless Chromium against the sample store and
// a real SQLite file: how it pages (by URL, by clicking, the switch between
// them), where it stops and with which status and note, how it resumes, and
// how it treats blocks and stop requests.
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/page/anti_bot.h"
#include "core/browser/cdp_client.h"
#include "core/harvest/crawler.h"
#include "core/base/filters.h"
#include "core/page/block_hooks.h"
#include "core/base/logging.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"
#include "crawler/crawler_fixture.h"
#include "crawler/expectations.h"
#include "sample_store/sample_store.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace sg::core {
namespace {

using test::ExpectedHarvest;
using test::LogCapture;
using test::page_range;
using test::PageVisit;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST_F(Crawler, PagesByUrlThenSwitchesToClickingForGoodOnATotalPageCount) {
  auto c = crawler();

  crawl(*c, "url");
  EXPECT_EQ(state_of("url").status, STATUS_DONE);
  EXPECT_EQ(state_of("url").note, "已到末页");
  EXPECT_EQ(c->effective_nav(), NavMode::kUrl);
  for (const PageVisit& v : visits("url")) EXPECT_EQ(v.kind, PageVisit::Kind::kListing);
  EXPECT_THAT(store_.pages_opened("url"), ElementsAre(1, 2, 3, 4, 5));
  // Only the opened URL carries the sort order; the store's key does not.
  EXPECT_THAT(store_.request_log(),
              testing::Contains(HasSubstr("/store/1002/pages/all-items.html?shop_sortType=orders_desc&page=3")));
  EXPECT_EQ(saved("url"), ExpectedHarvest(store_.catalog()).add_pages("url", page_range(1, 5)).products());

  // Page 1 of the all-items listing tells its 6 pages: clicking from page 2 on.
  crawl(*c, "click");
  EXPECT_EQ(c->effective_nav(), NavMode::kClick);
  const auto click_visits = visits("click");
  ASSERT_EQ(click_visits.size(), 6u);
  EXPECT_EQ(click_visits[0].kind, PageVisit::Kind::kListing);
  for (std::size_t i = 1; i < click_visits.size(); ++i) EXPECT_EQ(click_visits[i].kind, PageVisit::Kind::kInPlace);
  EXPECT_THAT(store_.pages_opened("click"), ElementsAre(1, 2, 3, 4, 5, 6));
  const StoreState click = state_of("click");
  EXPECT_EQ(click.status, STATUS_DONE);
  EXPECT_EQ(click.note, "已到末页");
  EXPECT_EQ(click.last_page, 6);
  EXPECT_EQ(click.pages_done, 6);
  EXPECT_EQ(saved("click"), ExpectedHarvest(store_.catalog()).add_pages("click", page_range(1, 6)).products());

  // Every later store of the run is paged by clicking too (its pager's next
  // control loads the next address).
  crawl(*c, "zerosold");
  EXPECT_EQ(c->effective_nav(), NavMode::kClick);
  EXPECT_EQ(state_of("zerosold").note, "销量降序已无有效商品（连续 2 页 0 销量）");
  EXPECT_THAT(store_.pages_opened("zerosold"), ElementsAreArray(page_range(1, 6)));
}

TEST_F(Crawler, RetriesInClickModeWhenPage2RepeatsPage1ByUrl) {
  auto c = crawler();
  const StoreProgress progress = crawl(*c, "switch");
  // ?page=2 served page 1 again; the second attempt starts over from page 1.
  EXPECT_THAT(store_.pages_opened("switch"), ElementsAre(1, 1, 1, 2, 3, 4));
  EXPECT_EQ(c->effective_nav(), NavMode::kClick);
  const StoreState state = state_of("switch");
  EXPECT_EQ(state.status, STATUS_DONE);
  EXPECT_EQ(state.note, "点击翻页已到末页");
  EXPECT_EQ(state.pages_done, 4);  // fresh counters for the second attempt
  EXPECT_EQ(progress.pages_done, 4);
  EXPECT_EQ(saved("switch"), ExpectedHarvest(store_.catalog()).add_pages("switch", page_range(1, 4)).products());
}

TEST_F(Crawler, ResumesByClickingToThePageBeforeAndCountsMaxPagesFromThere) {
  config_.max_pages = 3;
  auto c = crawler();
  StoreState resume;
  resume.url = url_of("long");
  resume.pages_done = 6;
  resume.parsed_total = 300;
  resume.kept_total = 150;
  resume.last_page = 6;
  const StoreProgress progress = crawl(*c, "long", resume);

  // Page 1 by URL, five clicks to page 6, then pages 7 to 9.
  EXPECT_THAT(store_.pages_opened("long"), ElementsAreArray(page_range(1, 9)));
  const StoreState state = state_of("long");
  EXPECT_EQ(state.status, STATUS_DONE);
  EXPECT_EQ(state.note, "达到上限 3 页");
  EXPECT_EQ(state.last_page, 9);
  EXPECT_EQ(state.pages_done, 9);
  EXPECT_EQ(progress.parsed_total - 300, static_cast<int>([&] {
              int n = 0;
              for (int p = 7; p <= 9; ++p)
                n += store_.catalog().expected_page(store_.catalog().at("long"), p, "orders_desc").size();
              return n;
            }()));
  EXPECT_EQ(saved("long"), ExpectedHarvest(store_.catalog()).add_pages("long", page_range(7, 9)).products());
}

TEST_F(Crawler, AResumeThatCannotClickToItsPageIsAbandoned) {
  auto c = crawler();
  StoreState resume;
  resume.url = url_of("small");
  resume.last_page = 4;  // the store has 3 pages
  crawl(*c, "small", resume);
  EXPECT_THAT(store_.pages_opened("small"), ElementsAre(1, 2, 3));
  EXPECT_EQ(state_of("small").status, STATUS_ABANDONED);
  EXPECT_EQ(state_of("small").note, "断点续采定位失败");
  EXPECT_TRUE(saved("small").empty());
}

TEST_F(Crawler, AResumeAtPage2InClickModeStandsOnPage1WithoutAClick) {
  config_.nav_mode = NavMode::kClick;
  auto c = crawler();
  StoreState resume;
  resume.url = url_of("small");
  resume.pages_done = 1;
  resume.parsed_total = 10;
  resume.last_page = 1;
  std::vector<std::string> lines;
  {
    LogCapture log;
    crawl(*c, "small", resume);
    lines = log.lines();
  }

  // Page 1 by URL for the seek, then page 2 onwards by clicking.
  EXPECT_THAT(store_.pages_opened("small"), ElementsAre(1, 2, 3));
  EXPECT_THAT(lines, testing::Contains("断点续采：从第 2 页继续"));
  EXPECT_THAT(lines, testing::Contains("  断点续采：回到第 1 页后连点 0 次，定位到第 1 页，接着采第 2 页"));
  EXPECT_THAT(lines, testing::Contains(testing::StartsWith("  第 2 页：解析 ")));
  EXPECT_EQ(state_of("small").last_page, 3);
  EXPECT_EQ(state_of("small").status, STATUS_DONE);
}

TEST_F(Crawler, TheResumeSeeksFirstPageGoesThroughTheBlockGuard) {
  // Resuming at page 2 in click mode: the seek stands on page 1, which shows
  // the check. Nobody answers: the run ends there, nothing recorded.
  config_.nav_mode = NavMode::kClick;
  store_.add_rule("captcha?store=small&page=1");
  auto unattended = crawler();
  EXPECT_THROW(unattended->crawl(url_of("small"), recorded_up_to("small", 1)), BlockAbort);
  EXPECT_EQ(state_of("small").status, STATUS_PENDING);
  EXPECT_EQ(state_of("small").last_page, 1);
  EXPECT_TRUE(saved("small").empty());

  // A person solves it: the store goes on from page 2, and is not done.
  auto handler = std::make_shared<ScriptedHandler>([this] {
    store_.clear_rules();
    return BlockAction::kRetry;
  });
  set_block_handler(handler);
  config_.on_block = BlockPolicy::kWait;
  auto attended = crawler();
  attended->crawl(url_of("small"), state_of("small"));
  EXPECT_EQ(handler->reasons.size(), 1u);
  const StoreState state = state_of("small");
  EXPECT_EQ(state.status, STATUS_ABANDONED);
  EXPECT_EQ(state.note, "已到末页；本轮曾遇反爬拦截，未确认采完，需重试");
  EXPECT_EQ(state.last_page, 3);
  EXPECT_EQ(saved("small"), ExpectedHarvest(store_.catalog()).add_pages("small", page_range(2, 3)).products());
}

TEST_F(Crawler, AResumeOnAutoFindsThePagingThatWorksBeforeRecordingAPage) {
  struct Case {
    const char* store;
    std::vector<int> opened;
    NavMode nav;
    const char* decided;
    const char* note;
    int last_page;
  };
  const Case cases[] = {
      // Ignores ?page= and tells no page count: ?page=3 shows page 1 again,
      // so the seek goes back to page 1 and clicks to page 2.
      {"switch",
       {1, 1, 1, 2, 3, 4},
       NavMode::kClick,
       "  断点续采：?page=3 打开的仍是第 1 页的商品（URL 翻页对本店无效），改用点击「下一页」定位",
       "点击翻页已到末页",
       4},
      // Honours ?page=: page 3 is crawled as the check opened it.
      {"url",
       {1, 3, 4, 5},
       NavMode::kUrl,
       "  断点续采：?page=3 打开的是新的一页（商品与第 1 页不同），按 URL 翻页接着采第 3 页",
       "已到末页",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    auto crawler_ = crawler();
    const StoreState resume = recorded_up_to(c.store, 2);
    std::vector<std::string> lines;
    {
      LogCapture log;
      crawler_->crawl(url_of(c.store), resume);
      lines = log.lines();
    }
    EXPECT_THAT(store_.pages_opened(c.store), ElementsAreArray(c.opened));
    EXPECT_EQ(crawler_->effective_nav(), c.nav);
    EXPECT_THAT(lines, testing::Contains(c.decided));
    const StoreState state = state_of(c.store);
    EXPECT_EQ(state.status, STATUS_DONE);
    EXPECT_EQ(state.note, c.note);
    EXPECT_EQ(state.last_page, c.last_page);
    EXPECT_EQ(saved(c.store),
              ExpectedHarvest(store_.catalog()).add_pages(c.store, page_range(3, c.last_page)).products());
  }
}

TEST_F(Crawler, AStorePageTheBrowserCannotReachAbandonsTheStoreAndNeverReadsAnotherPage) {
  int closed_port = 0;
  {
    test::HttpServer gone([](const test::HttpRequest&) { return test::HttpResponse{}; });
    closed_port = gone.port();
  }
  struct Case {
    std::string name;
    std::string url;
    const char* key;  // the sample store it is, if any
    const char* rule;
    int recorded;  // pages a former run recorded
    NavMode nav;
    std::string note;
    std::vector<int> saved_pages;
  };
  const std::string port = std::to_string(store_.port());
  const Case cases[] = {
      {"nothing listens",
       "http://127.0.0.1:" + std::to_string(closed_port) + "/store/1002/pages/all-items.html",
       nullptr,
       "",
       0,
       NavMode::kAuto,
       "打开店铺页失败：net::ERR_CONNECTION_REFUSED",
       {}},
      {"a scheme the browser does not load",
       "htps://127.0.0.1:" + port + "/store/1002/pages/all-items.html",
       nullptr,
       "",
       0,
       NavMode::kAuto,
       "打开店铺页失败：net::ERR_ABORTED",
       {}},
      {"page 3 by URL",
       url_of("url"),
       "url",
       "drop?store=url&page=3&hits=5",
       0,
       NavMode::kAuto,
       "打开店铺页失败：net::ERR_EMPTY_RESPONSE",
       {1, 2}},
      {"page 1 of a resume's seek",
       url_of("small"),
       "small",
       "drop?store=small&page=1&hits=5",
       2,
       NavMode::kClick,
       "打开店铺页失败：net::ERR_EMPTY_RESPONSE",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.clear_rules();
    if (*c.rule) store_.add_rule(c.rule);
    // The page before shows products that must never be taken for these.
    browser_->goto_url(store_.store_url("tiny"));
    config_.nav_mode = c.nav;
    auto crawler_ = crawler();
    repo_->upsert_store(c.url);
    std::optional<StoreState> resume;
    if (c.recorded > 0) {
      repo_->update_store(c.url, StoreUpdate{.pages_done = c.recorded, .last_page = c.recorded});
      resume = repo_->get_store(c.url);
    }
    crawler_->crawl(c.url, resume);
    const StoreState state = repo_->get_store(c.url).value();
    EXPECT_EQ(state.status, STATUS_ABANDONED);
    EXPECT_EQ(state.note, c.note);
    EXPECT_EQ(state.last_page, std::max(c.recorded, c.saved_pages.empty() ? 0 : c.saved_pages.back()));
    ExpectedHarvest expected(store_.catalog());
    if (c.key) expected.add_pages(c.key, c.saved_pages);
    EXPECT_EQ(repo_->iter_products(c.url), expected.products());
  }

  // A lost connection is no page failure: it ends the run, the store as it was.
  store_.clear_rules();
  auto crawler_ = crawler();
  browser_->close();
  try {
    crawl(*crawler_, "tiny");
    ADD_FAILURE() << "no BrowserError";
  } catch (const NavigationError& e) {
    ADD_FAILURE() << "taken for a page failure: " << e.what();
  } catch (const BrowserError&) {}
  EXPECT_EQ(state_of("tiny").status, STATUS_PENDING);
}

TEST_F(Crawler, AResumedPageRepeatingSavedProductsEndsTheStore) {
  // Every product passes, so that every link of the page is a saved one.
  active_rules::set_enable_min_price(false);
  active_rules::set_exclude_free_shipping(false);
  active_rules::set_exclude_zero_sold(false);
  active_rules::set_category_blacklist({});
  config_.nav_mode = NavMode::kUrl;
  config_.max_pages = 1;
  auto first = crawler();
  crawl(*first, "switch");
  ASSERT_EQ(state_of("switch").note, "达到上限 1 页");

  // "No limit" written as the largest page count: counted from the resume
  // point it must not wrap around and end the store before its first page.
  config_.max_pages = std::numeric_limits<int>::max();
  auto second = crawler();
  crawl(*second, "switch", state_of("switch"));
  // The listing ignores ?page=2 and shows page 1 again.
  EXPECT_THAT(store_.pages_opened("switch"), ElementsAre(1, 1, 1));
  const StoreState state = state_of("switch");
  EXPECT_EQ(state.status, STATUS_DONE);
  EXPECT_EQ(state.note, "内容重复，判定末页");
  EXPECT_EQ(state.last_page, 2);
}

TEST_F(Crawler, ZeroSoldPagesEndTheStoreOnlyWhenSortedByOrders) {
  auto by_orders = crawler();
  crawl(*by_orders, "zerosold");
  EXPECT_EQ(state_of("zerosold").status, STATUS_DONE);
  EXPECT_EQ(state_of("zerosold").note, "销量降序已无有效商品（连续 2 页 0 销量）");
  EXPECT_EQ(state_of("zerosold").last_page, 6);

  repo_->reset_store(url_of("zerosold"));
  config_.sort_type = SortType::kPriceAsc;
  auto by_price = crawler();
  crawl(*by_price, "zerosold");
  EXPECT_EQ(state_of("zerosold").status, STATUS_DONE);
  EXPECT_EQ(state_of("zerosold").note, "已到末页");
  EXPECT_EQ(state_of("zerosold").last_page, 8);
  EXPECT_THAT(store_.request_log(), testing::Contains(HasSubstr("shop_sortType=price_asc")));
}

TEST_F(Crawler, EmptyPagesAbandonTheStoreWithOrWithoutThePrefilter) {
  auto with_prefilter = crawler();
  crawl(*with_prefilter, "empty");
  EXPECT_EQ(state_of("empty").status, STATUS_ABANDONED);
  EXPECT_EQ(state_of("empty").note, "连续 2 页解析出 0 条商品（页面结构异常或被拦截）");
  EXPECT_EQ(state_of("empty").last_page, 4);

  repo_->reset_store(url_of("empty"));
  config_.enable_prefilter = false;
  auto without = crawler();
  crawl(*without, "empty");
  EXPECT_EQ(state_of("empty").status, STATUS_ABANDONED);
  EXPECT_EQ(state_of("empty").note, "连续空页，疑似结构异常或无商品");
  EXPECT_EQ(state_of("empty").last_page, 4);
}

TEST_F(Crawler, ThePrefilterGivesUpOnALowYieldStore) {
  auto c = crawler();
  crawl(*c, "prefilter");
  const StoreState state = state_of("prefilter");
  EXPECT_EQ(state.status, STATUS_ABANDONED);
  EXPECT_THAT(state.note, testing::StartsWith("连续 8 页入库率低于 0%"));
  EXPECT_LT(state.last_page, 14);
}

TEST_F(Crawler, AStopRequestEndsTheStoreBeforeTheNextPage) {
  auto flag = std::make_shared<StopFlag>();
  config_.stop_flag = [flag] { return flag->is_set(); };
  int pages = 0;
  ScopedPageDelay count_pages([&](std::pair<double, double>) {
    if (++pages == 2) flag->set();
    return 0.0;
  });
  auto c = crawler();
  crawl(*c, "click");
  EXPECT_EQ(state_of("click").status, STATUS_ABANDONED);
  EXPECT_EQ(state_of("click").note, "用户手动停止");
  EXPECT_EQ(state_of("click").last_page, 2);
  EXPECT_THAT(store_.pages_opened("click"), ElementsAre(1, 2));
}

// Sets the stop flag from another thread once `ready` holds (plus `after`),
// as the desktop's stop button does in the middle of a page.
class StopLater {
 public:
  StopLater(std::shared_ptr<StopFlag> flag, std::function<bool()> ready, std::chrono::milliseconds after)
      : thread_([flag, ready = std::move(ready), after, this] {
          while (!ready() && !quit_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::this_thread::sleep_for(after);
          flag->set();
        }) {}
  ~StopLater() {
    quit_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

TEST_F(Crawler, AStopInsideAPageEndsTheStoreAtOnceWithoutRecordingThePage) {
  // Each wait would last 30 s; the stop comes a moment into it. Page 1 is
  // recorded, page 2 never is, and the store ends as a stop between pages.
  struct Case {
    const char* wait;
    const char* store;
    const char* rule;  // what holds page 2
    std::pair<double, double> delay;
    bool after_page_1;  // stop once page 1 is recorded, else once page 2 is asked for
  };
  const Case cases[] = {
      {"page load the server holds", "url", "slow?store=url&page=2&seconds=30", {0, 0}, false},
      {"in-place listing the server holds", "click", "slow?store=click&page=2&seconds=30", {0, 0}, false},
      {"delay between pages", "url", "", {30, 30}, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    store_.clear_rules();
    store_.clear_log();
    if (*c.rule) store_.add_rule(c.rule);
    const auto db = dir_.path() / ("stop-" + std::to_string(++round) + ".db");
    repo_ = std::make_unique<StoreRepo>(db, "run-1");
    repo_->start_run("run-1", (dir_.path() / "result.csv").string());
    repo_->upsert_store(url_of(c.store));
    auto flag = std::make_shared<StopFlag>();
    config_.stop_flag = [flag] { return flag->is_set(); };
    config_.delay = c.delay;
    auto crawler_ = crawler();
    crawler_->wait_items_timeout = 30;
    crawler_->click_nav_timeout = 30;
    config_.delay = {0, 0};

    StoreRepo watcher_repo(db, "run-1");
    const std::string key = c.store;
    std::function<bool()> ready = [&, key] {
      if (!c.after_page_1) return store_.pages_opened(key).size() >= 2;
      const auto state = watcher_repo.get_store(url_of(key));
      return state && state->last_page >= 1;
    };
    const auto start = std::chrono::steady_clock::now();
    {
      StopLater stop(flag, ready, std::chrono::milliseconds(c.after_page_1 ? 0 : 700));
      crawler_->crawl(url_of(c.store));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const StoreState state = state_of(c.store);
    EXPECT_EQ(state.status, STATUS_ABANDONED);
    EXPECT_EQ(state.note, "用户手动停止");
    EXPECT_EQ(state.last_page, 1);
    EXPECT_EQ(state.pages_done, 1);
    EXPECT_TRUE(saved(c.store) == ExpectedHarvest(store_.catalog()).add_pages(c.store, {1}).products());
  }
  store_.clear_rules();

  // A page whose cards never come: the stop ends the card wait.
  const std::string filler(3000, 'x');
  std::atomic<int> asked{0};
  test::HttpServer server([&](const test::HttpRequest&) {
    ++asked;
    test::HttpResponse r;
    r.body = "<html><head><title>t</title></head><body><p>" + filler + "</p></body></html>";
    return r;
  });
  const std::string url = server.url("/store/78/pages/all-items.html");
  repo_->upsert_store(url);
  auto flag = std::make_shared<StopFlag>();
  config_.stop_flag = [flag] { return flag->is_set(); };
  auto waiting = crawler();
  waiting->wait_items_timeout = 30;
  const auto start = std::chrono::steady_clock::now();
  {
    StopLater stop(
        flag, [&] { return asked > 0; }, std::chrono::milliseconds(700));
    waiting->crawl(url);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const StoreState state = repo_->get_store(url).value();
  EXPECT_EQ(state.note, "用户手动停止");
  EXPECT_EQ(state.last_page, 0);
}

TEST_F(Crawler, BlockedPagesAreRecheckedABoundedNumberOfTimes) {
  struct Case {
    BlockPolicy policy;
    int retries;
    std::size_t handler_calls;  // hits before the one that aborts
  };
  for (const Case& c : {Case{BlockPolicy::kAbort, 5, 2}, Case{BlockPolicy::kWait, 5, 5}}) {
    store_.clear_rules();
    store_.add_rule("captcha?store=tiny&page=1");
    auto handler = std::make_shared<ScriptedHandler>([] { return BlockAction::kRetry; });
    set_block_handler(handler);
    config_.on_block = c.policy;
    config_.block_retry = c.retries;
    auto crawler_ = crawler();
    try {
      crawl(*crawler_, "tiny");
      ADD_FAILURE() << "no BlockAbort under " << to_text(c.policy);
    } catch (const BlockAbort& e) {
      EXPECT_THAT(e.what(), HasSubstr("反爬拦截未解决："));
    }
    EXPECT_EQ(handler->reasons.size(), c.handler_calls) << to_text(c.policy);
    ASSERT_FALSE(handler->reasons.empty());
    EXPECT_THAT(handler->reasons.front(), HasSubstr("来源="));
    // Nothing was recorded: the store keeps its status and counters.
    EXPECT_EQ(state_of("tiny").status, STATUS_PENDING);
    EXPECT_EQ(state_of("tiny").pages_done, 0);
    EXPECT_TRUE(saved("tiny").empty());
  }

  // A person giving up ends the store with the user interrupt.
  store_.clear_rules();
  store_.add_rule("captcha?store=tiny&page=1");
  set_block_handler(std::make_shared<ScriptedHandler>([] { return BlockAction::kQuit; }));
  auto quitting = crawler();
  EXPECT_THROW(crawl(*quitting, "tiny"), UserInterrupt);
}

TEST_F(Crawler, AStoreThatMetABlockIsNeverRecordedAsDone) {
  store_.add_rule("captcha?store=url&page=3");
  auto handler = std::make_shared<ScriptedHandler>([this] {
    store_.clear_rules();  // the person solves the check
    return BlockAction::kRetry;
  });
  set_block_handler(handler);
  config_.on_block = BlockPolicy::kWait;
  auto c = crawler();
  crawl(*c, "url");
  EXPECT_FALSE(handler->reasons.empty());
  const StoreState state = state_of("url");
  EXPECT_EQ(state.status, STATUS_ABANDONED);
  EXPECT_EQ(state.note, "已到末页；本轮曾遇反爬拦截，未确认采完，需重试");
  EXPECT_EQ(state.last_page, 5);
  // The page behind the check was read once it was solved.
  EXPECT_EQ(saved("url"), ExpectedHarvest(store_.catalog()).add_pages("url", page_range(1, 5)).products());
}

TEST_F(Crawler, AStoreWithoutProductsOrANextControlIsAbandoned) {
  // Long enough not to count as a broken page, but no cards and no pager.
  const std::string filler(3000, 'x');
  test::HttpServer server([&](const test::HttpRequest&) {
    test::HttpResponse r;
    r.body = "<html><head><title>店铺装修中</title></head><body><p>" + filler + "</p></body></html>";
    return r;
  });
  config_.nav_mode = NavMode::kClick;
  auto c = crawler();
  const std::string url = server.url("/store/77/pages/all-items.html");
  repo_->upsert_store(url);
  c->crawl(url);
  const StoreState state = repo_->get_store(url).value();
  EXPECT_EQ(state.status, STATUS_ABANDONED);
  EXPECT_EQ(state.note, "第 1 页即无商品且无法翻页（结构异常或被拦截）");
  EXPECT_EQ(state.last_page, 1);

  // Neither URL nor product link changes: never counted as a page change.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->wait_for_page_change(browser_->url(), "", 1.0));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_EQ(c->wait_for_cards(1, 0.6), 0);
}

}  // namespace
}  // namespace sg::core
