// The login checks and the console's login flows in a real headless Chromium,
// against pages served on 127.0.0.1: a store page, a captcha page, the seller
// login page (staying, or moving on as after a login), a connection that dies,
// and Ctrl+C while the browser is busy.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "cli/self_check.h"
#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "core/page/block_hooks.h"
#include "core/session/login_check.h"
#include "core/base/text.h"
#include "support/http_server.h"
#include "support/never_ready_browser.h"

namespace sg::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<std::string> lines_of(const std::string& s) { return core::text::split(s, "\n"); }

// Real pages are long; short ones would hit the length rule first.
HttpResponse page(const std::string& body) {
  HttpResponse r;
  r.body = "<html><head><title>t</title></head><body>" + body + "<p>" + std::string(2500, 'x') + "</p></body></html>";
  return r;
}

HttpResponse serve(const HttpRequest& req) {
  if (req.path == "/store/1") return page("<div class=\"card-out-wrapper\"><a href=\"/item/1.html\">a</a></div>");
  if (req.path == "/store/home") return page("<p>welcome back</p>");
  if (req.path == "/captcha/check") return page("<p>please wait</p>");
  if (req.path == "/user/seller/login") {
    // "?leave" plays the person who logs in: the page moves on by itself.
    if (req.query == "leave") {
      return page("<script>setTimeout(() => { location.href = '/store/home'; }, 300);</script>");
    }
    // The marketplace's own address after a login names it in the query.
    if (req.query == "success") {
      return page("<script>setTimeout(() => { location.href = '/store/home?ref=login_success'; }, 300);</script>");
    }
    return page("<form>account</form>");
  }
  if (req.path == "/drop") {
    HttpResponse r;
    r.drop_connection = true;
    return r;
  }
  if (req.path == "/slow") {
    HttpResponse r = page("slow");
    r.delay_seconds = 10;
    return r;
  }
  return page("blank");
}

class LoginFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new HttpServer(serve); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    core::clear_interrupt();
    browser_ = core::create_browser(shared_chromium().port());
  }
  void TearDown() override { core::clear_interrupt(); }

  static std::string url(const std::string& path) { return server_->url(path); }

  // A second connection to the same page, already closed: every operation
  // fails as when the browser connection is lost.
  std::unique_ptr<core::CdpBrowser> lost_connection() {
    auto lost = core::create_browser(shared_chromium().port());
    lost->close();
    return lost;
  }

  static HttpServer* server_;
  std::unique_ptr<core::CdpBrowser> browser_;
  TempDir temp_;
};

HttpServer* LoginFlow::server_ = nullptr;

// Presses Ctrl+C (sets the flag as the console's handler does) after `delay`.
class CtrlCLater {
 public:
  explicit CtrlCLater(std::chrono::milliseconds delay)
      : thread_([delay] {
          std::this_thread::sleep_for(delay);
          core::request_interrupt();
        }) {}
  ~CtrlCLater() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(LoginFlow, ProbeJudgesWhereTheStorePageLands) {
  using Outcome = core::LoginProbe::Outcome;
  struct Case {
    const char* path;
    Outcome outcome;
    bool may_go_on;
  };
  const Case cases[] = {
      {"/store/1", Outcome::logged_in, true},
      {"/captcha/check", Outcome::other_block, true},  // left to the crawler
      {"/user/seller/login", Outcome::login_required, false},
      // The page never came: the browser's error page tells nothing of a
      // login, and the harvest goes on.
      {"/drop", Outcome::failed, true},
  };
  for (const Case& c : cases) {
    const core::LoginProbe probe = core::probe_login(*browser_, url(c.path), 0.05);
    EXPECT_EQ(probe.outcome, c.outcome) << c.path;
    EXPECT_EQ(core::is_navigation_error_url(probe.url), c.outcome == Outcome::failed) << probe.url;
    EXPECT_EQ(probe.reason.empty(), c.outcome == Outcome::logged_in || c.outcome == Outcome::failed) << c.path;
    EXPECT_EQ(probe.error.empty(), c.outcome != Outcome::failed) << c.path;
    EXPECT_EQ(core::probe_logged_in(*browser_, url(c.path), 0.05), c.may_go_on) << c.path;
  }
  // The probe itself fails: that does not stop the harvest either.
  const core::LoginProbe lost = core::probe_login(*lost_connection(), url("/user/seller/login"), 0.05);
  EXPECT_EQ(lost.outcome, Outcome::failed);
  EXPECT_THAT(lost.error, HasSubstr("CDP 连接已关闭"));
  EXPECT_TRUE(core::probe_logged_in(*lost_connection(), url("/user/seller/login"), 0.05));
}

TEST_F(LoginFlow, EnsureLoggedInLetsOtherBlocksThrough) {
  CaptureStdout();
  EXPECT_TRUE(cli::ensure_logged_in(*browser_, url("/captcha/check"), 5, url("/user/seller/login"), 0.2));
  EXPECT_EQ(GetCapturedStdout(),
            "[登录检查] 先用店铺页探一下是否已登录 ...\n"
            "  [!] 页面被拦但原因不是登录（captcha 页面），交给后续反爬流程处理。\n");

  CaptureStdout();
  EXPECT_TRUE(cli::ensure_logged_in(*lost_connection(), url("/store/1"), 5, url("/user/seller/login"), 0.2));
  EXPECT_EQ(GetCapturedStdout(),
            "[登录检查] 先用店铺页探一下是否已登录 ...\n"
            "  [!] 探针失败：CDP 连接已关闭\n"
            "  [!] 页面被拦但原因不是登录（未知），交给后续反爬流程处理。\n");
}

TEST_F(LoginFlow, EnsureLoggedInWaitsForTheLoginPageToMoveOn) {
  const std::string login = url("/user/seller/login");
  CaptureStdout();
  EXPECT_FALSE(cli::ensure_logged_in(*browser_, login, 1.0, login, 0.2));
  const std::vector<std::string> header = {
      "[登录检查] 先用店铺页探一下是否已登录 ...",
      "",
      std::string(68, '='),
      "  店铺页需要登录才能看。请用【商家后台账号】登录：",
      "  " + login,
      "",
      "  扫码 / 账号密码 / 滑验证码都照做。",
      "  登录成功后页面会自动跳转，我检测到就直接接着采，不用关这个窗口。",
      "  最多等 0 分钟。",
      std::string(68, '='),
  };
  std::vector<std::string> expected = header;
  expected.push_back("  [X] 等了 0 分钟仍未检测到登录成功。");
  expected.push_back("");
  EXPECT_EQ(lines_of(GetCapturedStdout()), expected);
  EXPECT_THAT(browser_->url(), HasSubstr("/user/seller/login")) << "the browser is never closed";

  // The person logs in within the wait: the page leaves the login page.
  CaptureStdout();
  EXPECT_TRUE(cli::ensure_logged_in(*browser_, login, 20, url("/user/seller/login?leave"), 0.2));
  const std::vector<std::string> lines = lines_of(GetCapturedStdout());
  EXPECT_THAT(lines, Contains("  [OK] 已登录（当前：" + url("/store/home") + "），接着采集。"));
}

// No network: the pages end on the browser's error page, which is neither a
// login nor the end of one.
TEST_F(LoginFlow, TheBrowsersErrorPageIsNeverTakenForALogin) {
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(free_port());
  const std::string error_page = "chrome-error://chromewebdata/";

  CaptureStdout();
  EXPECT_TRUE(cli::ensure_logged_in(*browser_, unreachable + "/store/1", 5, url("/user/seller/login"), 0.2));
  EXPECT_EQ(GetCapturedStdout(),
            "[登录检查] 先用店铺页探一下是否已登录 ...\n"
            "  [!] 店铺页打不开（当前：" +
                error_page + "），无法确认登录状态，继续采集。\n");

  core::HarvestConfig config;
  config.port = shared_chromium().port();
  CaptureStdout();
  const auto start = Clock::now();
  EXPECT_EQ(cli::run_login(config, 20, unreachable + "/user/seller/login", 0.2), 1);
  EXPECT_LT(seconds_since(start), 10.0) << "no wait on the error page";
  const std::vector<std::string> lines = lines_of(GetCapturedStdout());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  [X] 登录页打不开（当前：" + error_page + "），请检查网络后重试。");

  // A page that drops to the error page while the person is on it ends no
  // wait either.
  browser_->goto_url(url("/user/seller/login"), 10);
  try {
    browser_->goto_url(unreachable + "/after-login", 10);
  } catch (const core::NavigationError&) {
    // The browser shows its error page.
  }
  EXPECT_EQ(core::wait_until_off_login(*browser_, core::deadline_after(1.0), 0.2), std::nullopt);
}

// Only the login host or a known login path is the login page: an address
// that names the login elsewhere (its query) is where a login leads.
TEST_F(LoginFlow, AnAddressAfterTheLoginEndsTheWaits) {
  const std::string landed = url("/store/home?ref=login_success");
  core::HarvestConfig config;
  config.port = shared_chromium().port();
  CaptureStdout();
  EXPECT_EQ(cli::run_login(config, 20, url("/user/seller/login?success"), 0.2), 0);
  EXPECT_THAT(lines_of(GetCapturedStdout()), Contains("  [OK] 已离开登录页（当前：" + landed + "），登录态已保存。"));

  CaptureStdout();
  EXPECT_TRUE(cli::ensure_logged_in(*browser_, url("/user/seller/login"), 20, url("/user/seller/login?success"), 0.2));
  EXPECT_THAT(lines_of(GetCapturedStdout()), Contains("  [OK] 已登录（当前：" + landed + "），接着采集。"));
}

// A wait for the login ends at once when the connection is gone: no later
// look could see the person log in.
TEST_F(LoginFlow, ALostConnectionEndsTheLoginWait) {
  const auto start = Clock::now();
  EXPECT_THROW(core::wait_until_off_login(*lost_connection(), core::deadline_after(20), 0.2), core::BrowserError);
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST_F(LoginFlow, RunLoginReusesTheRunningBrowser) {
  core::HarvestConfig config;
  config.port = shared_chromium().port();

  CaptureStdout();
  EXPECT_EQ(cli::run_login(config, 20, url("/user/seller/login?leave"), 0.2), 0);
  std::vector<std::string> lines = lines_of(GetCapturedStdout());
  EXPECT_THAT(lines, Contains("  登录页：" + url("/user/seller/login?leave")));
  EXPECT_THAT(lines, Contains("  最多等 0 分钟。"));
  EXPECT_THAT(lines, Contains("  [OK] 已离开登录页（当前：" + url("/store/home") + "），登录态已保存。"));
  EXPECT_THAT(lines, Contains("  [OK] 登录态已保存在独立 profile，后续采集无需重复登录。"));

  // Already elsewhere before the login: the page is opened anew, and staying
  // on it is no success.
  CaptureStdout();
  EXPECT_EQ(cli::run_login(config, 1.0, url("/user/seller/login"), 0.2), 1);
  lines = lines_of(GetCapturedStdout());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "  [X] 等待 0 分钟仍未检测到登录成功。");
  EXPECT_EQ(lines[lines.size() - 2], "     请确认已登录，然后重跑本命令；或直接开始采集试试。");

  // Ctrl+C during the wait cancels it.
  CaptureStdout();
  {
    CtrlCLater press(std::chrono::milliseconds(300));
    EXPECT_EQ(cli::run_login(config, 30, url("/user/seller/login"), 5), 1);
  }
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("\n\n已取消。\n"));
}

TEST_F(LoginFlow, BrowserWaitsNoticeCtrlCAndTheStopFlag) {
  // Ctrl+C raises the user interrupt, the run's stop flag StopRequested;
  // each wait ends long before its own 20 s.
  auto flag = std::make_shared<core::StopFlag>();
  browser_->set_stop_source(core::StopSource([flag] { return flag->is_set(); }));
  const core::StopSource stop = browser_->stop_source();
  const fs::path never_ready = test::write_never_ready_browser(temp_.path(), SG_BINARY_DIR);

  struct Wait {
    const char* name;
    std::function<void()> run;
  };
  const Wait waits[] = {
      {"the DevTools port", [&] { core::wait_for_cdp(free_port(), 20, 0.5, stop); }},
      {"a starting browser",
       [&] {
         core::ChromeSession session(never_ready, free_port(), temp_.path() / "profile", true);
         try {
           session.start(20, stop);
         } catch (...) {
           session.stop();
           throw;
         }
       }},
      {"a command's reply", [&] { browser_->evaluate("new Promise(r => setTimeout(() => r(1), 10000))", 20); }},
      {"a page the server holds", [&] { browser_->goto_url(url("/slow"), 20); }},
      {"the probe's settle time", [&] { core::probe_login(*browser_, url("/store/1"), 20); }},
      {"the login wait",
       [&] {
         browser_->goto_url(url("/user/seller/login"), 10);
         core::wait_until_off_login(*browser_, core::deadline_after(20), 0.5);
       }},
  };
  auto ends_quickly = [](const Wait& wait, const std::function<void()>& press, auto expected) {
    const auto start = Clock::now();
    {
      std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        press();
      });
      EXPECT_THROW(wait.run(), decltype(expected)) << wait.name;
      presser.join();
    }
    EXPECT_LT(seconds_since(start), 5.0) << wait.name;
  };
  for (const Wait& wait : waits) {
    ends_quickly(wait, core::request_interrupt, core::UserInterrupt());
    ends_quickly(
        wait, [&] { flag->set(); }, core::StopRequested());
    flag->clear();
  }
  // The connection stays usable: late replies are skipped.
  EXPECT_EQ(browser_->evaluate("6 * 7"), 42);
}

}  // namespace
}  // namespace sg::test
