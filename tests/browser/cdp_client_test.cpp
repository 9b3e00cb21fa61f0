// The CDP client against a real headless Chromium and pages served on
// 127.0.0.1: navigation, evaluation, large replies, awkward reply content,
// time-outs and closed connections.
#include "core/browser/cdp_client.h"

#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "browser/error_text.h"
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

// Measured on the steady clock, so a change of the system time during a test cannot bend the
// limits checked.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

HttpResponse page(std::string body) {
  HttpResponse r;
  r.body = std::move(body);
  return r;
}

// The server lives for the whole suite and Chromium is shared too, while each test opens its own
// connection. A test may close its connection without harming the next one, but the tab keeps
// whatever page was last loaded, so tests that depend on a page load it first.
class CdpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpServer([](const HttpRequest& req) -> HttpResponse {
      if (req.path == "/title") return page("<html><head><title>标题 T</title></head><body>x</body></html>");
      if (req.path == "/big") {
        // The query is the wanted size in millions of bytes: "/big?6" adds rows until the body
        // holds at least 6,000,000. The query must be a number, as stoul throws on anything else.
        const std::size_t mb = std::stoul(req.query);
        // Hidden rows: the size of a rendered listing without the cost of
        // laying it out.
        std::string body = "<html><body><div style=\"display:none\">";
        // Quotes, a backslash, a tab and a newline all have to be escaped in a JSON reply, and the
        // Chinese text and the tick take several bytes each. A large reply thus also exercises
        // unescaping.
        const std::string row = "<div class=\"row\" data-x='\"q\"'>商品 product row ✓ \\ tab\t</div>\n";
        while (body.size() < mb * 1000000) body += row;
        return page(body + "</div><p id=\"end\">end</p></body></html>");
      }
      if (req.path == "/surrogate") {
        // A lone high surrogate in page text, made by script so that the
        // HTML itself stays valid UTF-8.
        return page(
            "<html><body><p id=\"s\"></p><script>document.getElementById('s').textContent = "
            "'a\\ud83cb';</script></body></html>");
      }
      if (req.path == "/no-content") {
        // A 204 answer has no document, so the browser drops the navigation and stays on the page
        // it was showing.
        HttpResponse r = page("");
        r.status = 204;
        return r;
      }
      if (req.path == "/moves-on") {
        // Replaced by another document while it loads, as a login redirect does.
        return page("<html><head><script>location.replace('/title?x=2');</script></head><body>x</body></html>");
      }
      if (req.path == "/stuck") {
        // A plain script in the head halts the parser until it has arrived, which keeps the
        // document in the "loading" state.
        return page("<html><head><script src=\"/slow.js\"></script></head><body>x</body></html>");
      }
      if (req.path == "/slow.js") {
        HttpResponse r = page("var slow = 1;");
        r.content_type = "text/javascript";
        // Far longer than the 1.5 s deadline of the test using it, so the page cannot become ready
        // in time by chance.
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

  // A fresh connection for each test, to a page of the shared Chromium; one closed or timed out in
  // an earlier test is never reused.
  void SetUp() override { browser_ = std::make_unique<RawCdpBrowser>(shared_chromium().port()); }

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
  browser_->goto_url(server_->url("/big?6"), 20);
  const std::string html = browser_->html();
  EXPECT_GT(html.size(), 6'000'000u);
  // The closing paragraph is searched for in the last 200 bytes, so a reply cut short fails even
  // if it is large enough.
  EXPECT_THAT(html.substr(html.size() - 200), HasSubstr("<p id=\"end\">end</p>"));
}

// Covers how JavaScript results map to JSON: undefined becomes null, and a promise is awaited and
// gives its value. A rejected promise is reported with the same prefix as a thrown error, so
// callers need not tell them apart.
TEST_F(CdpClientTest, EvaluatesValuesPromisesAndExceptions) {
  browser_->goto_url(server_->url("/blank"), 10);
  EXPECT_EQ(browser_->evaluate("1 + 2"), 3);
  EXPECT_EQ(browser_->evaluate("({a: [1, 'x', null], b: true})"), json::parse(R"({"a": [1, "x", null], "b": true})"));
  EXPECT_EQ(browser_->evaluate("undefined"), nullptr);
  EXPECT_EQ(browser_->evaluate("new Promise(r => setTimeout(() => r('late'), 200))"), "late");
  EXPECT_THAT(error_of([&] { browser_->evaluate("(() => { throw new Error('boom'); })()"); }),
              AllOf(StartsWith("JS 执行异常："), HasSubstr("Error: boom")));
  EXPECT_THAT(error_of([&] { browser_->evaluate("Promise.reject(new TypeError('nope'))"); }),
              AllOf(StartsWith("JS 执行异常："), HasSubstr("TypeError: nope")));
}

TEST_F(CdpClientTest, SkipsEventsBetweenCommandAndReply) {
  browser_->goto_url(server_->url("/blank"), 10);
  // The 300 console calls can put event messages ahead of the reply on the same socket. The client
  // has to pass over them to its own 7, and the next command must not pick up a leftover.
  EXPECT_EQ(browser_->evaluate("(() => { for (let i = 0; i < 300; i++) console.log('event', i); return 7; })()"), 7);
  EXPECT_EQ(browser_->evaluate("8"), 8);
}

TEST_F(CdpClientTest, TimesOutAndSkipsTheLateReplyAfterwards) {
  browser_->goto_url(server_->url("/blank"), 10);
  const auto start = Clock::now();
  // The message names the 0.5 s asked for although the wait lasts about 1 s. The promise settles
  // at 1.5 s, so its reply comes after the command was given up.
  EXPECT_EQ(error_of([&] { browser_->evaluate("new Promise(r => setTimeout(() => r(1), 1500))", 0.5); }),
            "CDP Runtime.evaluate 超时（0.5s）");
  EXPECT_NEAR(seconds_since(start), 1.0, 0.4);  // never below one second
  // The reply to the timed-out command arrives while this one waits.
  EXPECT_EQ(browser_->evaluate("new Promise(r => setTimeout(() => r(2), 1000))"), 2);
}

TEST_F(CdpClientTest, ReadsRepliesHoldingLoneSurrogates) {
  browser_->goto_url(server_->url("/surrogate"), 10);
  // Half a surrogate pair has no UTF-8 form, so U+FFFD (EF BF BD) is expected in its place. The
  // literal is split because a "b" right after \xBD would be read as another hex digit.
  EXPECT_EQ(browser_->evaluate("document.getElementById('s').textContent"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_THAT(browser_->html(), HasSubstr("<p id=\"s\">a\xEF\xBF\xBD"
                                          "b</p>"));
  // A lone low half is replaced, while the complete pair after it must be joined into one
  // four-byte character and not become two replacements.
  EXPECT_EQ(browser_->evaluate("'\\udc00' + '\\ud83d\\ude00'"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

// Every character, escaped or not, survives the trip: the text itself and its
// JSON form read back through the general parser must agree.
TEST_F(CdpClientTest, TextRepliesKeepEveryCharacter) {
  browser_->goto_url(server_->url("/blank"), 10);
  const std::string make =
      "(() => { let s = ''; for (let c = 0; c < 0x80; c++) s += String.fromCharCode(c);"
      " return s + 'é✓😀\\u2028\\\\u0041\\\\\"' + '\\ud800' + 'end'; })()";
  const json direct = browser_->evaluate(make);
  // Here the reply is itself JSON text, so the string is escaped twice on its way and goes through
  // parse_cdp_message as well.
  const json via_stringify = browser_->evaluate("JSON.stringify(" + make + ")");
  ASSERT_TRUE(direct.is_string());
  ASSERT_TRUE(via_stringify.is_string());
  const json reparsed = core::parse_cdp_message(via_stringify.get<std::string>());
  EXPECT_EQ(direct, reparsed);
  // Spelled out by hand, because comparing the two routes alone would miss a fault they share. The
  // ASCII part is pushed character by character, as a NUL would end a plain literal.
  std::string expected;
  for (int c = 0; c < 0x80; ++c) expected.push_back(static_cast<char>(c));
  expected +=
      "é✓😀\xE2\x80\xA8\\u0041\\\"\xEF\xBF\xBD"
      "end";
  EXPECT_EQ(direct.get<std::string>(), expected);
}

// A page that is not ready by the deadline is no error: goto_url returns normally and leaves the
// caller a page that still loads.
TEST_F(CdpClientTest, GotoReturnsAtItsDeadlineOnAPageThatNeverGetsReady) {
  const auto start = Clock::now();
  browser_->goto_url(server_->url("/stuck"), 1.5);
  EXPECT_NEAR(seconds_since(start), 1.5, 0.8);
  EXPECT_EQ(browser_->evaluate("document.readyState"), "loading");
  // Leaves the stuck page, which shows that a load cut off by its deadline does not stop the next
  // navigation.
  browser_->goto_url(server_->url("/blank"), 10);
}

TEST_F(CdpClientTest, GotoTakesAPageThatAScriptRedirectsAtOnce) {
  const auto start = Clock::now();
  browser_->goto_url(server_->url("/moves-on"), 20);
  EXPECT_LT(seconds_since(start), 10.0);  // not held until its deadline
  // goto_url may return before the redirect has landed, so the final address is waited for.
  // Reading it can fail while one document replaces the other; that becomes a failed look instead
  // of an exception that ends the test.
  EXPECT_TRUE(core::wait_with_looks(*browser_, 10, 0.2, [&](double) {
    try {
      return browser_->url() == server_->url("/title?x=2") ? core::Look::met : core::Look::not_yet;
    } catch (const BrowserError&) {
      return core::Look::failed;
    }
  }));
}

// A navigation that does not reach its address fails with NavigationError,
// whatever the page then shows (the browser's error page, or still the page
// before); the connection stays usable.
TEST_F(CdpClientTest, GotoFailsWhenThePageIsNotReached) {
  int closed_port = 0;
  {
    // The server exists only inside this block. Once it is gone its port has no listener, which
    // gives an address that refuses connections.
    HttpServer gone([](const HttpRequest&) { return page("x"); });
    closed_port = gone.port();
  }
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port) + "/store/1";
  struct Case {
    std::string url;
    std::string reason;
  };
  // The reasons come from different places. The net:: texts are the browser's network errors, also
  // given for a 204 answer, an unknown scheme and a javascript: link. The "#top" link differs from
  // the current page by its fragment alone, so nothing is loaded and the client gives its own
  // reason. The last address is refused as invalid.
  const Case cases[] = {
      {unreachable, "net::ERR_CONNECTION_REFUSED"},
      {server_->url("/no-content"), "net::ERR_ABORTED"},
      {"htps://127.0.0.1/store/1002", "net::ERR_ABORTED"},
      {"javascript:document.title = 'ran'", "net::ERR_ABORTED"},
      {server_->url("/title?x=1#top"), "浏览器没有为它载入新页面"},
      {"not a url", "Cannot navigate to invalid URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Starting each case from the same page keeps the cases independent, and the "#top" case needs
    // it: from another page that link would load a new document.
    browser_->goto_url(server_->url("/title?x=1"), 10);
    try {
      browser_->goto_url(c.url, 10);
      ADD_FAILURE() << "no NavigationError";
    } catch (const core::NavigationError& e) {
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(e.url(), c.url);
      EXPECT_EQ(std::string(e.what()), "打开 " + c.url + " 失败：" + c.reason);
    }
    // Asked after each failure, since a caller is expected to go on with its next address over the
    // same connection.
    EXPECT_EQ(browser_->evaluate("1 + 1"), 2);
  }

  // A lost connection is no navigation failure.
  browser_->close();
  // The NavigationError handler stands first so that the broader one cannot take its place; the
  // test has to tell the two apart.
  try {
    browser_->goto_url(server_->url("/blank"));
    ADD_FAILURE() << "no BrowserError";
  } catch (const core::NavigationError&) {
    ADD_FAILURE() << "a closed connection taken for a failed navigation";
  } catch (const BrowserError& e) {
    EXPECT_STREQ(e.what(), "CDP 连接已关闭");
  }
}

TEST_F(CdpClientTest, ClosedConnectionFailsEveryOperation) {
  browser_->close();
  // Closing a second time must be harmless, as a scope may close a browser that was already closed
  // by hand.
  browser_->close();
  // url() and title() are in the list because they too have to fail, and not answer with something
  // remembered from before the close.
  for (const auto& op : std::vector<std::function<void()>>{[&] { browser_->goto_url(server_->url("/blank")); },
                                                           [&] { browser_->html(); }, [&] { browser_->evaluate("1"); },
                                                           [&] { browser_->url(); }, [&] { browser_->title(); }}) {
    EXPECT_EQ(error_of(op), "CDP 连接已关闭");
  }
}

// The scope borrows the browser and does not own it: after the exception the object still exists
// and can be called, but its connection is closed.
TEST_F(CdpClientTest, ScopeClosesOnExceptionAndLetsItThrough) {
  EXPECT_THROW(
      {
        core::BrowserScope scope(*browser_);
        EXPECT_EQ(scope->evaluate("5"), 5);
        throw std::logic_error("inside");
      },
      std::logic_error);
  EXPECT_EQ(error_of([&] { browser_->evaluate("1"); }), "CDP 连接已关闭");
}

TEST_F(CdpClientTest, RejectedCommandsNameTheMethodAndTheError) {
  // The browser's own error code has to stay in the message beside the method's name. A refused
  // command ends by itself, and the connection goes on working.
  EXPECT_THAT(error_of([&] { browser_->send("Nope.method"); }),
              AllOf(StartsWith("CDP Nope.method 失败："), HasSubstr("-32601")));
  EXPECT_EQ(browser_->evaluate("'still usable'"), "still usable");
}

// A closed tab closes its socket: the command waiting on it fails at once
// instead of waiting out its deadline.
TEST_F(CdpClientTest, ACommandFailsAtOnceWhenItsSocketCloses) {
  // Opens a tab of its own for this test, so that closing it takes nothing from the page the other
  // tests share.
  const std::string target_id = browser_->send("Target.createTarget", {{"url", "about:blank"}}).at("targetId");
  RawCdpBrowser second(shared_chromium().port());  // the newest page is listed first
  // Confirms that the second connection got the new tab; otherwise the test would close a tab that
  // nobody is waiting on.
  EXPECT_EQ(second.evaluate("location.href"), "about:blank");
  std::thread closer([&] {
    // The pause lets the evaluate below be sent and start waiting first. The close goes over HTTP,
    // so the waiting connection learns of it from its socket alone.
    std::this_thread::sleep_for(300ms);
    core::http_get_text("127.0.0.1", shared_chromium().port(), "/json/close/" + target_id, 5);
  });
  const auto start = Clock::now();
  // The promise never settles, so only the closed socket or the 20 s deadline can end this call.
  // The error should come after about 0.3 s; the 5 s limit below leaves room for a slow machine.
  EXPECT_EQ(error_of([&] { second.evaluate("new Promise(() => {})", 20); }), "CDP 连接已关闭");
  closer.join();
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(error_of([&] { second.url(); }), "CDP 连接已关闭");
  // The first connection belongs to another tab and must not notice that this one was closed.
  EXPECT_EQ(browser_->evaluate("1"), 1);
}

// Whichever backend is asked for, the raw one ends up connected. When nothing can be reached, the
// error lists both backends in the order they were tried: playwright first by default, raw first
// when raw is asked for.
TEST(CreateBrowser, FallsBackToRawAndListsEveryFailureInOrder) {
  for (const auto& [backend, text] : core::BROWSER_BACKEND_TEXTS) {
    auto browser = core::create_browser(shared_chromium().port(), "127.0.0.1", backend);
    EXPECT_EQ(browser->name(), "raw-cdp") << text;
    EXPECT_EQ(browser->evaluate("'ok'"), "ok");
  }
  const int port = free_port();
  const std::string p = std::to_string(port);
  const std::string playwright_line = "  playwright: 依赖缺失（本程序未内置 Playwright 驱动库）";
  const std::string raw_line = "  raw: http://127.0.0.1:" + p + "/json/list: ";
  const std::string head = "无法连接 CDP（端口 " + p + "）。\n";
  const std::string tail = "\n请确认 Chrome 已用 --remote-debugging-port 启动。";
  const std::string from_auto = error_of([&] { core::create_browser(port); });
  // Only the beginning and the end are compared, because the text between them is the connection
  // error, whose wording is not fixed here.
  EXPECT_THAT(from_auto, StartsWith(head + playwright_line + "\n" + raw_line));
  EXPECT_THAT(from_auto, ::testing::EndsWith(tail));
  const std::string from_raw = error_of([&] { core::create_browser(port, "127.0.0.1", core::BrowserBackend::kRaw); });
  EXPECT_THAT(from_raw, StartsWith(head + raw_line));
  EXPECT_THAT(from_raw, ::testing::EndsWith("\n" + playwright_line + tail));
}

// Three targets that must be passed over: one with an address but of another type, a page whose
// address is empty and a page without one. Taking the first target with an address would pick the
// service worker.
TEST(RawCdpBrowserConnect, NeedsAPageTargetWithADebuggerUrl) {
  HttpServer fake([](const HttpRequest&) {
    HttpResponse r;
    r.content_type = "application/json";
    r.body = R"([{"type": "service_worker", "webSocketDebuggerUrl": "ws://127.0.0.1:1/x"},
                 {"type": "page", "webSocketDebuggerUrl": ""}, {"type": "page"}])";
    return r;
  });
  // The constructor itself throws, so a browser object without a usable page never comes into
  // being.
  EXPECT_EQ(error_of([&] { RawCdpBrowser browser(fake.port()); }),
            "CDP 端口 " + std::to_string(fake.port()) + " 上没有可用的 page 目标");
}

}  // namespace
}  // namespace sg::test
