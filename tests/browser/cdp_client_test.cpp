// The CDP client against a real headless Chromium and pages served on
// 127.0.0.1: navigation, evaluation, large replies, awkward reply content,
// time-outs and closed connections.
#include "core/cdp_client.h"

#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "support/http_server.h"

namespace sg::test {
namespace {

using core::BrowserError;
using core::RawCdpBrowser;
using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Expects `fn` to throw BrowserError and returns its message.
template <class Fn>
std::string browser_error_of(Fn&& fn) {
  try {
    fn();
  } catch (const BrowserError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no BrowserError";
  return {};
}

HttpResponse page(std::string body) {
  HttpResponse r;
  r.body = std::move(body);
  return r;
}

class CdpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpServer([](const HttpRequest& req) -> HttpResponse {
      if (req.path == "/title") return page("<html><head><title>标题 T</title></head><body>x</body></html>");
      if (req.path == "/big") {
        const std::size_t mb = std::stoul(req.query);
        // Hidden rows: the size of a rendered listing without the cost of
        // laying it out.
        std::string body = "<html><body><div style=\"display:none\">";
        const std::string row = "<div class=\"row\" data-x='\"q\"'>商品 product row ✓ \\ tab\t</div>\n";
        while (body.size() < mb * 1000000) body += row;
        return page(body + "</div><p id=\"end\">end</p></body></html>");
      }
      if (req.path == "/surrogate") {
        // A lone high surrogate in page text, made by script so that the
        // HTML itself stays valid UTF-8.
        return page("<html><body><p id=\"s\"></p><script>document.getElementById('s').textContent = "
                    "'a\\ud83cb';</script></body></html>");
      }
      if (req.path == "/stuck") {
        return page("<html><head><script src=\"/slow.js\"></script></head><body>x</body></html>");
      }
      if (req.path == "/slow.js") {
        HttpResponse r = page("var slow = 1;");
        r.content_type = "text/javascript";
        r.delay_seconds = 8;
        return r;
      }
      return page("<html><body>blank</body></html>");
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    browser_ = std::make_unique<RawCdpBrowser>(shared_chromium().port());
  }

  static HttpServer* server_;
  std::unique_ptr<RawCdpBrowser> browser_;
};

HttpServer* CdpClientTest::server_ = nullptr;

TEST_F(CdpClientTest, NavigatesAndReadsUrlTitleAndHtml) {
  EXPECT_EQ(browser_->name(), "raw-cdp");
  browser_->goto_url(server_->url("/title?x=1"), 10);
  EXPECT_EQ(browser_->url(), server_->url("/title?x=1"));
  EXPECT_EQ(browser_->title(), "标题 T");
  EXPECT_THAT(browser_->html(), HasSubstr("<title>标题 T</title>"));
}

TEST_F(CdpClientTest, ReadsMultiMegabyteHtml) {
  browser_->goto_url(server_->url("/big?8"), 20);
  const std::string html = browser_->html();
  EXPECT_GT(html.size(), 8'000'000u);
  EXPECT_THAT(html.substr(html.size() - 200), HasSubstr("<p id=\"end\">end</p>"));
}

TEST_F(CdpClientTest, EvaluatesValuesPromisesAndExceptions) {
  browser_->goto_url(server_->url("/blank"), 10);
  EXPECT_EQ(browser_->evaluate("1 + 2"), 3);
  EXPECT_EQ(browser_->evaluate("({a: [1, 'x', null], b: true})"),
            json::parse(R"({"a": [1, "x", null], "b": true})"));
  EXPECT_EQ(browser_->evaluate("undefined"), nullptr);
  EXPECT_EQ(browser_->evaluate("new Promise(r => setTimeout(() => r('late'), 200))"), "late");
  EXPECT_THAT(browser_error_of([&] { browser_->evaluate("(() => { throw new Error('boom'); })()"); }),
              AllOf(StartsWith("JS 执行异常："), HasSubstr("Error: boom")));
  EXPECT_THAT(browser_error_of([&] { browser_->evaluate("Promise.reject(new TypeError('nope'))"); }),
              AllOf(StartsWith("JS 执行异常："), HasSubstr("TypeError: nope")));
}

TEST_F(CdpClientTest, SkipsEventsBetweenCommandAndReply) {
  browser_->goto_url(server_->url("/blank"), 10);
  EXPECT_EQ(browser_->evaluate("(() => { for (let i = 0; i < 300; i++) console.log('event', i); return 7; })()"), 7);
  EXPECT_EQ(browser_->evaluate("8"), 8);
}

TEST_F(CdpClientTest, TimesOutAndSkipsTheLateReplyAfterwards) {
  browser_->goto_url(server_->url("/blank"), 10);
  const auto start = Clock::now();
  EXPECT_EQ(browser_error_of([&] { browser_->evaluate("new Promise(r => setTimeout(() => r(1), 1500))", 0.5); }),
            "CDP Runtime.evaluate 超时（0.5s）");
  EXPECT_NEAR(seconds_since(start), 1.0, 0.4);  // never below one second
  // The reply to the timed-out command arrives while this one waits.
  EXPECT_EQ(browser_->evaluate("new Promise(r => setTimeout(() => r(2), 1000))"), 2);
}

TEST_F(CdpClientTest, ReadsRepliesHoldingLoneSurrogates) {
  browser_->goto_url(server_->url("/surrogate"), 10);
  EXPECT_EQ(browser_->evaluate("document.getElementById('s').textContent"), "a\xEF\xBF\xBD" "b");
  EXPECT_THAT(browser_->html(), HasSubstr("<p id=\"s\">a\xEF\xBF\xBD" "b</p>"));
  EXPECT_EQ(browser_->evaluate("'\\udc00' + '\\ud83d\\ude00'"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST_F(CdpClientTest, GotoReturnsAtItsDeadlineOnAPageThatNeverGetsReady) {
  const auto start = Clock::now();
  browser_->goto_url(server_->url("/stuck"), 1.5);
  EXPECT_NEAR(seconds_since(start), 1.5, 0.8);
  EXPECT_EQ(browser_->evaluate("document.readyState"), "loading");
  browser_->goto_url(server_->url("/blank"), 10);
}

TEST_F(CdpClientTest, ClosedConnectionFailsEveryOperation) {
  browser_->close();
  browser_->close();
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { browser_->goto_url(server_->url("/blank")); }, [&] { browser_->html(); },
           [&] { browser_->evaluate("1"); }, [&] { browser_->url(); }, [&] { browser_->title(); }}) {
    EXPECT_EQ(browser_error_of(op), "CDP 连接已关闭");
  }
}

TEST_F(CdpClientTest, ScopeClosesOnExceptionAndLetsItThrough) {
  EXPECT_THROW(
      {
        core::BrowserScope scope(*browser_);
        EXPECT_EQ(scope->evaluate("5"), 5);
        throw std::logic_error("inside");
      },
      std::logic_error);
  EXPECT_EQ(browser_error_of([&] { browser_->evaluate("1"); }), "CDP 连接已关闭");
}

}  // namespace
}  // namespace sg::test
