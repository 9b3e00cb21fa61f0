// The sample store in a real headless Chromium: its pagers move the way the
// crawler's next-page script expects, the rendered pages still parse into the
// catalog's records, the checks go away by themselves once solved, and no page
// makes the browser reach beyond 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "browser/chromium_fixture.h"
#include "core/page/anti_bot.h"
#include "core/browser/cdp_client.h"
#include "core/browser/js_snippets.h"
#include "core/page/product_parser.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests drive one browser against a live store: a rule or an open sets the scene, click_next
// starts a move, and shows or eventually waits for its result. GoogleTest builds a new fixture
// object for each test, so rules and request log start afresh every time.
class SampleStoreInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = core::create_browser(shared_chromium().port(), "127.0.0.1", core::BrowserBackend::kRaw);
  }
  void TearDown() override {
    if (browser_) browser_->close();
  }

  void open(const std::string& path) { browser_->goto_url(store_.url(path), 20.0); }
  std::vector<core::Product> records() { return core::parse_list_page(browser_->html(), browser_->url()); }
  // The sort has to match the one in the opened address, because it decides which products fall on
  // which page.
  std::vector<core::Product> expected(const char* key, int page, const char* sort = "orders_desc") {
    return store_.catalog().expected_page(store_.catalog().at(key), page, sort);
  }
  // Returns the script's own JSON, of which the tests read `ok` and `reason`. An `ok` of true does
  // not mean the new page is there yet, so callers wait with shows or eventually before comparing
  // or clicking again.
  nlohmann::json click_next() { return browser_->evaluate(std::string(core::NEXT_PAGE_JS)); }

  // Polls until `done` holds (true) or 10 s have passed (false).
  bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline is tested only between attempts, so a slow `done` can run past the 10 s. The
    // steady clock keeps a change of system time from stretching or cutting the wait.
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (done()) return true;
      } catch (const core::BrowserError&) {
        // the page is being replaced; ask again
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  bool shows(const std::vector<core::Product>& want) {
    return eventually([&] { return records() == want; });
  }
  // Reads the page anew on every call, so two calls in a row may look at different documents.
  std::optional<core::BlockHit> block() { return core::detect_block_detail(browser_->html(), browser_->url()); }

  // Declared before browser_, so the browser object is destroyed first, while the store still
  // exists.
  SampleStore store_;
  std::unique_ptr<core::CdpBrowser> browser_;
};

TEST_F(SampleStoreInBrowser, TheStorePagerPagesInPlaceUpToItsLastPage) {
  const std::string address = "/store/1001/pages/all-items.html?shop_sortType=orders_desc";
  open(address);
  ASSERT_EQ(records(), expected("click", 1));
  // The open has already shown page 1, so five clicks lead through pages 2 to 6. Each round waits
  // for its records, otherwise the next click could act on the old page.
  for (int page = 2; page <= 6; ++page) {
    const auto r = click_next();
    ASSERT_EQ(r.at("ok"), true) << r.dump();
    EXPECT_THAT(r.at("reason").get<std::string>(), HasSubstr("hit=storepager-numlink " + std::to_string(page)));
    ASSERT_TRUE(shows(expected("click", page))) << "page " << page;
    EXPECT_EQ(browser_->url(), store_.url(address));  // the address never changes
  }
  const auto last = click_next();
  EXPECT_EQ(last.at("ok"), false);
  EXPECT_THAT(last.at("reason").get<std::string>(), StartsWith("已是最后一页（下一页按钮禁用）| "));
  EXPECT_THAT(last.at("reason").get<std::string>(), HasSubstr("storepager last page 6/6"));
  // Six entries for six pages prove that the refused click fetched nothing and that no page was
  // asked for twice.
  EXPECT_THAT(store_.pages_opened("click"), ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST_F(SampleStoreInBrowser, ThePagerWithoutATotalMovesOnlyByItsNextIcon) {
  open("/store/1003/pages/all-items.html?shop_sortType=orders_desc&page=2");
  ASSERT_EQ(records(), expected("switch", 1));  // ?page= is ignored
  for (int page = 2; page <= 4; ++page) {
    const auto r = click_next();
    ASSERT_EQ(r.at("ok"), true) << r.dump();
    EXPECT_THAT(r.at("reason").get<std::string>(), HasSubstr("hit=storepager-nexticon"));
    ASSERT_TRUE(shows(expected("switch", page))) << "page " << page;
  }
  // With no total to compare against, the script cannot say "last page" here; it reports that it
  // found no next page.
  const auto last = click_next();
  EXPECT_EQ(last.at("ok"), false);
  EXPECT_THAT(last.at("reason").get<std::string>(), StartsWith("未找到下一页"));
}

TEST_F(SampleStoreInBrowser, TheComponentPagerLoadsTheNextPagesAddress) {
  open("/store/1002/pages/all-items.html?shop_sortType=price_desc");
  const auto r = click_next();
  ASSERT_EQ(r.at("ok"), true) << r.dump();
  EXPECT_THAT(r.at("reason").get<std::string>(), HasSubstr("hit=next-next"));
  // This pager navigates, so the address is awaited first and then compared in full, which also
  // proves that the sort survived the move.
  ASSERT_TRUE(eventually([&] { return browser_->url().find("page=2") != std::string::npos; }));
  EXPECT_EQ(browser_->url(), store_.url("/store/1002/pages/all-items.html?shop_sortType=price_desc&page=2"));
  EXPECT_TRUE(shows(expected("url", 2, "price_desc")));
}

TEST_F(SampleStoreInBrowser, NothingOnThePagesReachesBeyondLoopback) {
  open("/store/1001/pages/all-items.html?shop_sortType=orders_desc");
  ASSERT_EQ(click_next().at("ok"), true);
  ASSERT_TRUE(shows(expected("click", 2)));
  // The resource entries show what was really fetched; the elements add addresses that are named
  // in the page but may not have been loaded. An element without an address yields '', which fails
  // the check below.
  const auto fetched = browser_->evaluate(R"JS((() => {
    const out = performance.getEntriesByType('resource').map(e => e.name);
    for (const el of document.querySelectorAll('img, script[src], link[href], iframe, source, video, audio'))
      out.push(el.currentSrc || el.src || el.href || '');
    return out;
  })())JS");
  ASSERT_TRUE(fetched.is_array());
  // An empty list would let the loop below pass without checking anything.
  EXPECT_FALSE(fetched.empty());
  for (const auto& address : fetched) {
    const std::string a = address.get<std::string>();
    // rfind from position 0 is a prefix test. The added slash matters: without it a base ending in
    // port 4100 would also accept port 41001.
    EXPECT_TRUE(a.rfind(store_.base_url() + "/", 0) == 0 || a.rfind("data:", 0) == 0) << a;
  }
}

TEST_F(SampleStoreInBrowser, ACheckInPlaceReloadsThePageOnceSolved) {
  store_.add_rule("captcha?store=tiny");
  open("/store/1009/pages/all-items.html");
  ASSERT_TRUE(block());
  EXPECT_EQ(block()->reason, "滑块验证");
  // Gives the page time to reload or leave by itself, which it must not do while the rule stands.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(block());  // still there while unsolved
  // Dropping the rules plays the part of solving the check; nothing is clicked or reloaded from
  // here, so the page has to notice it alone.
  store_.clear_rules();
  // The address carried no sort, hence the empty one.
  EXPECT_TRUE(shows(expected("tiny", 1, "")));
}

TEST_F(SampleStoreInBrowser, ACheckMetWhilePagingInPlaceSendsTheBrowserAwayAndBack) {
  // Limited to page 3, so the first load and the fetch of page 2 pass and only the second click
  // meets the check.
  store_.add_rule("captcha?store=click&page=3");
  open("/store/1001/pages/all-items.html?shop_sortType=orders_desc");
  ASSERT_EQ(click_next().at("ok"), true);
  ASSERT_TRUE(shows(expected("click", 2)));
  ASSERT_EQ(click_next().at("ok"), true);
  // The check stands under the listing's own address.
  ASSERT_TRUE(eventually([&] {
    return browser_->url().rfind(store_.url("/store/1001/pages/all-items.html/_____tmd_____/punish?"), 0) == 0;
  }));
  // The address can change before the new document is readable, so the block gets its own wait.
  ASSERT_TRUE(eventually([&] { return block().has_value(); }));
  EXPECT_EQ(block()->reason, "风控中间页");  // named by the challenge's address
  store_.clear_rules();
  // Back on the listing, which starts again at its first page.
  ASSERT_TRUE(eventually(
      [&] { return browser_->url() == store_.url("/store/1001/pages/all-items.html?shop_sortType=orders_desc"); }));
  // The in-place pager never writes its page into the address, so the way back leads to page 1
  // although page 3 was asked for.
  EXPECT_TRUE(shows(expected("click", 1)));
}

TEST_F(SampleStoreInBrowser, TheLoginPageLeadsBackOnceSignedIn) {
  store_.add_rule("login?store=small");
  open("/store/1010/pages/all-items.html?shop_sortType=orders_desc");
  EXPECT_THAT(browser_->url(), HasSubstr("/user/seller/login?"));
  ASSERT_TRUE(block());
  EXPECT_THAT(block()->reason, HasSubstr("登录"));
  // submit() returns undefined; the trailing `true` gives evaluate a plain value. No rule is
  // cleared here: sending the form is what signs in.
  browser_->evaluate("document.querySelector('form').submit(), true");
  EXPECT_TRUE(shows(expected("small", 1)));
}

}  // namespace
}  // namespace sg::test
