// The in-page scripts evaluated in fixture pages in a real headless Chromium:
// what COUNT_CARDS_JS counts, and which control NEXT_PAGE_JS finds and clicks.
#include "core/browser/js_snippets.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/base/utils.h"
#include "core/browser/cdp_client.h"
#include "core/harvest/crawler.h"
#include "support/http_server.h"

namespace sg::test {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class InPageScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpServer(static_files(std::string(SG_FIXTURES_DIR) + "/browser"));
    browser_ = new core::RawCdpBrowser(shared_chromium().port());
  }
  static void TearDownTestSuite() {
    delete browser_;
    delete server_;
  }

  // Opens a fixture page and runs `script` in it.
  static json run_on(const std::string& page, std::string_view script) {
    browser_->goto_url(server_->url("/" + page + ".html"), 10);
    return browser_->evaluate(std::string(script));
  }
  static json clicks() { return browser_->evaluate("window.__clicks"); }

  static HttpServer* server_;
  static core::RawCdpBrowser* browser_;
};

HttpServer* InPageScripts::server_ = nullptr;
core::RawCdpBrowser* InPageScripts::browser_ = nullptr;

TEST_F(InPageScripts, CountCardsAddsUpTheSelectorsOrFallsBackToItemLinks) {
  EXPECT_EQ(run_on("cards", core::COUNT_CARDS_JS), 6);  // each card matches two selectors
  EXPECT_EQ(run_on("item_links", core::COUNT_CARDS_JS), 40);
  EXPECT_EQ(run_on("nopager", core::COUNT_CARDS_JS), 2);  // its two item links
}

TEST_F(InPageScripts, WaitsSettleOnTheChangeRatherThanAtTheirEnd) {
  using Clock = std::chrono::steady_clock;
  auto seconds_since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  browser_->goto_url(server_->url("/cards.html"), 10);
  browser_->evaluate("(document.querySelector('.list').innerHTML = '', 0)");

  // Nothing comes: the count as it stands once the look ends.
  auto start = Clock::now();
  EXPECT_EQ(browser_->evaluate(core::wait_for_cards_js(1, 0.3)), 0);
  EXPECT_GE(seconds_since(start), 0.25);
  EXPECT_EQ(browser_->evaluate(core::read_page_when_cards_js(1, 0.1)), 0);  // no read without cards

  // A card rendered 300 ms in ends a 20 s look at once.
  browser_->evaluate(
      "(setTimeout(() => { document.querySelector('.list').innerHTML ="
      " '<div class=\"card-out-wrapper\"><a href=\"//m.example/item/9.html\">n</a></div>'; }, 300), 0)");
  start = Clock::now();
  EXPECT_EQ(browser_->evaluate(core::wait_for_cards_js(1, 20)), 2);  // one card, two selectors
  EXPECT_LT(seconds_since(start), 5.0);
  // With cards the look reads the page too: address, line feed, HTML.
  EXPECT_EQ(browser_->evaluate(core::read_page_when_cards_js(1, 20)), browser_->url() + "\n" + browser_->html());

  const json before = browser_->evaluate(core::PAGE_MARKS_JS);
  EXPECT_EQ(before["link"], "//m.example/item/9.html");
  browser_->evaluate(
      "(setTimeout(() => { document.querySelector('.list a').href = '//m.example/item/10.html'; }, 300), 0)");
  start = Clock::now();
  const json after = browser_->evaluate(
      core::wait_for_new_marks_js(before["url"].get<std::string>(), before["link"].get<std::string>(), 20));
  EXPECT_EQ(after["link"], "//m.example/item/10.html");
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST_F(InPageScripts, APageStillArrivingIsReadOnceItIsWhole) {
  // The listing's first card comes at once, the rest a second later, as a
  // large page can arrive: a read at the first card would lose the others.
  const std::string head = "<html><body><div class='list'><a href='//m.example/item/1.html'>1</a>";
  const std::string rest = "<a href='//m.example/item/2.html'>2</a><a href='//m.example/item/3.html'>3</a></div>";
  HttpServer slow([&](const HttpRequest&) {
    HttpResponse r;
    r.body = head + rest + "</body></html>";
    r.pause_after_bytes = head.size();
    r.pause_seconds = 1.0;
    return r;
  });
  browser_->goto_url(server_->url("/cards.html"), 10);
  browser_->evaluate("(location.href = " + json(slow.url("/slow.html")).dump() + ", 0)");
  // Stand in the new document while it is still arriving.
  core::wait_with_looks(*browser_, 10, 0.05, [&](double) {
    try {
      return browser_->evaluate("location.pathname") == "/slow.html" ? core::Look::met : core::Look::not_yet;
    } catch (const core::BrowserError&) {
      return core::Look::failed;
    }
  });
  EXPECT_EQ(browser_->evaluate("document.readyState"), "loading");
  const json page = browser_->evaluate(core::read_page_when_cards_js(1, 20));
  ASSERT_TRUE(page.is_string()) << page;
  EXPECT_THAT(page.get<std::string>(), StartsWith(slow.url("/slow.html") + "\n"));
  EXPECT_THAT(page.get<std::string>(), HasSubstr("item/3.html"));
}

TEST_F(InPageScripts, PageMarksFindTheCrawlersFingerprint) {
  // The in-page pattern spells out the crawler's white space; both read the
  // same serialised HTML.
  const char* bodies[] = {
      "<a href='/item/1.html'>relative</a><img src=\"//img.example/x/item/2.jpg?s=1\">",
      "<p>see \u00a0//a.example/product/3 or\u2003//b.example/item/4.html</p>",
      "<a href=\"https://www.example.com/item/5.html?spm=a&pdp=b\">x</a><a href=\"//c.example/item/6\">y</a>",
      "<p>//d.example/shop/7\u0085/item/8.html</p>",
      "<p>no product here</p>",
  };
  for (const char* body : bodies) {
    browser_->goto_url(server_->url("/cards.html"), 10);
    browser_->evaluate("(document.body.innerHTML = " + json(body).dump() + ", 0)");
    const json marks = browser_->evaluate(core::PAGE_MARKS_JS);
    EXPECT_EQ(core::canonical_link(marks["link"].get<std::string>()), core::first_product_link(browser_->html()))
        << body;
  }
}

struct NextPageCase {
  const char* page;
  bool ok;
  const char* clicked;  // id of the clicked element; "" when nothing is clicked
  const char* reason;   // the whole reason
  json cur_page;
  json total_page;
};

TEST_F(InPageScripts, NextPageFindsTheRealNextControlOrTellsWhyNot) {
  const NextPageCase cases[] = {
      {"storepager_last", false, "", "已是最后一页（下一页按钮禁用）| storepager last page 29/29", 29, 29},
      {"storepager_numlink", true, "p3", "已点击「下一页」| hit=storepager-numlink 3", 2, 10},
      {"storepager_icon", true, "next-icon", "已点击「下一页」| hit=storepager-nexticon", 5, 9},
      {"library_next", true, "next", "已点击「下一页」| hit=next-next", nullptr, nullptr},
      {"library_disabled", false, "", "已是最后一页（下一页按钮禁用）| ", nullptr, nullptr},
      {"hidden_duplicate", true, "next-visible", "已点击「下一页」| hit=known li[class*='next' i] a", nullptr, nullptr},
      {"generic_text", true, "forward", "已点击「下一页」| hit=generic-text", nullptr, nullptr},
      {"gotopage", true, "g3", "已点击「下一页」| hit=gotopage-numlink", nullptr, nullptr},
      {"loadmore", true, "more", "已点击「下一页」| hit=loadmore", nullptr, nullptr},
      {"nopager", false, "", "未找到下一页 | ", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const json result = run_on(c.page, core::NEXT_PAGE_JS);
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_EQ(result["ok"], c.ok);
    EXPECT_EQ(result["method"], c.ok ? "click" : "");
    EXPECT_EQ(result["reason"], c.reason);
    EXPECT_EQ(result["url"], server_->url("/" + std::string(c.page) + ".html"));
    EXPECT_EQ(result["curPage"], c.cur_page);
    EXPECT_EQ(result["totalPage"], c.total_page);
    EXPECT_EQ(clicks(), *c.clicked ? json::array({c.clicked}) : json::array());
  }
}

TEST_F(InPageScripts, NextPageReportsAClickThatThrowsAndNeverThrowsItself) {
  browser_->goto_url(server_->url("/library_next.html"), 10);
  browser_->evaluate("document.getElementById('next').click = () => { throw new Error('refused'); }");
  const json result = browser_->evaluate(std::string(core::NEXT_PAGE_JS));
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["reason"], "未找到下一页 | hit=next-next ; click-error=refused");
  // A page that has broken querySelectorAll still gets an answer.
  browser_->evaluate(
      "Element.prototype.querySelectorAll = Document.prototype.querySelectorAll = "
      "() => { throw new Error('broken'); }");
  const json broken = browser_->evaluate(std::string(core::NEXT_PAGE_JS));
  EXPECT_EQ(broken["ok"], false);
  EXPECT_THAT(broken["reason"].get<std::string>(), StartsWith("未找到下一页 | "));
  EXPECT_EQ(browser_->evaluate(std::string(core::COUNT_CARDS_JS)), 0);
}

}  // namespace
}  // namespace sg::test
