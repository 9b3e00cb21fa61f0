/*
 * Puts the engine's browser check and login waits into console words. The engine does the work and
 * calls back into small observer classes, which print each stage as it happens; the functions at
 * the end then turn the engine's result into a last line and an exit status or a yes or no. Texts
 * that name a time limit take it from the same wait settings the engine is given, so the promise
 * on screen and the actual wait agree.
 */
#include "cli/self_check.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/page/block_hooks.h"
#include "core/session/login_service.h"
#include "core/base/os_text.h"
#include "core/base/text.h"

namespace sg::cli {

namespace fs = std::filesystem;

namespace {

const std::string kRule(68, '=');

void say(const std::string& line) { std::cout << line << std::endl; }

std::string path_utf8(const fs::path& p) { return core::platform::path_to_utf8(p); }

// "10" for 600 seconds: whole minutes, rounded as the console shows them.
std::string minutes_text(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", seconds / 60.0);
  return buf;
}

// The first `n` characters of a URL (not bytes: never cut a character).
std::string head(const std::string& s, std::size_t n) { return std::string(core::text::substr(s, 0, n)); }

// The self-check's numbered steps as the console prints them.
class CheckReport : public core::LoginObserver {
 public:
  // Steps count from 1, so step 1 picks the first text; a value outside 1 to 4 would read beyond
  // the table.
  void on_check_step(int step) override {
    static const char* const kSteps[] = {
        "[1/4] 查找本机 Chrome ...",
        "[2/4] 启动 Chrome（独立 profile）并等待 CDP 端口 ...",
        "[3/4] 连接 CDP ...",
        "[4/4] 打开 about:blank 取标题 ...",
    };
    say(kSteps[step - 1]);
  }
  void on_chrome_found(const fs::path& chrome) override { say("  [OK] " + path_utf8(chrome)); }
  void on_browser_ready(const core::ChromeSession& session, const core::CdpVersion& version) override {
    say("  [OK] " + core::browser_name(version) + "   " +
        (session.reused_existing ? "（复用已运行实例）" : "（本次新拉起）"));
  }
  void on_connected(std::string_view backend) override { say("  [OK] 已连接，后端 = " + std::string(backend)); }
};

// The console's lines of a guided login.
class LoginReport : public core::LoginObserver {
 public:
  explicit LoginReport(const core::LoginWait& wait) : wait_(wait) {}
  void on_browser_ready(const core::ChromeSession&, const core::CdpVersion&) override {
    // Tells run_login that the browser is up and the person has been asked to log in, which
    // decides how an interrupt is treated from then on.
    started = true;
    say("");
    say(kRule);
    say("  请在弹出的 Chrome 窗口里，用【商家后台账号】登录速卖通");
    say("  登录页：" + wait_.login_url);
    say("");
    say("  如果页面要你扫二维码 / 填验证码 / 滑滑块，照做即可。");
    say("  登录成功后页面会自动跳转，我会自己检测到，你不用管这个窗口。");
    say("  最多等 " + minutes_text(wait_.timeout) + " 分钟。");
    say(kRule);
  }
  bool started = false;

 private:
  // Held by reference, so the wait settings must outlive the report; both are locals of the
  // calling function, with the settings declared first.
  const core::LoginWait& wait_;
};

// The console's lines of the login check before a harvest.
class GateReport : public core::LoginObserver {
 public:
  explicit GateReport(const core::LoginWait& wait) : wait_(wait) {}
  // The order of the branches carries the meaning. A failure on the browser's error page is sorted
  // out before failures in general, and a required login prints nothing here, because
  // on_login_required has the text for it.
  void on_login_checked(const core::LoginProbe& probe) override {
    using Outcome = core::LoginProbe::Outcome;
    if (probe.outcome == Outcome::logged_in) {
      say("  [OK] 已登录，店铺页可直接访问。");
    } else if (probe.outcome == Outcome::failed && core::is_navigation_error_url(probe.url)) {
      // The store page never came: nothing is known about the login.
      say("  [!] 店铺页打不开（当前：" + probe.url + "），无法确认登录状态，继续采集。");
    } else if (probe.outcome != Outcome::login_required) {
      // A failed probe lets the harvest go on; its block handling deals with
      // a login page met later.
      if (probe.outcome == Outcome::failed) say("  [!] 探针失败：" + probe.error);
      // A failed probe has already had its error printed, and its cause is given as unknown
      // instead of being read from the reason field.
      const std::string reason = probe.outcome == Outcome::failed ? "未知" : probe.reason;
      say("  [!] 页面被拦但原因不是登录（" + reason + "），交给后续反爬流程处理。");
    }
  }
  void on_login_required(const std::string& login_url) override {
    say("");
    say(kRule);
    say("  店铺页需要登录才能看。请用【商家后台账号】登录：");
    say("  " + login_url);
    say("");
    say("  扫码 / 账号密码 / 滑验证码都照做。");
    say("  登录成功后页面会自动跳转，我检测到就直接接着采，不用关这个窗口。");
    say("  最多等 " + minutes_text(wait_.timeout) + " 分钟。");
    say(kRule);
  }
  void on_login_detected(const std::string& url) override {
    say("  [OK] 已登录（当前：" + head(url, 80) + "），接着采集。");
  }

 private:
  const core::LoginWait& wait_;
};

}  // namespace

int run_self_check(const core::HarvestConfig& config) {
  CheckReport report;
  // The numbered steps are printed by the observer while this call runs; what follows only adds
  // the outcome of the step that failed, or the page's URL and title.
  const core::BrowserCheck check = core::check_browser(config, report);
  using Failure = core::BrowserCheck::Failure;
  switch (check.failure) {
    case Failure::kNoChrome:
      say("  [X] 未找到 Chrome，请用 --chrome 指定 chrome.exe 路径");
      return 1;
    case Failure::kStart:
    case Failure::kConnect:
      say("  [X] " + check.error);
      return 1;
    case Failure::kPage:
      say("  [X] 页面操作失败：" + check.error);
      return 1;
    case Failure::kNone:
      break;
  }
  // An empty URL is shown as about:blank, the page this check opens.
  say("  [OK] url=" + (check.url.empty() ? std::string("about:blank") : check.url) +
      "  title=" + core::text::py_repr(check.title));
  say("");
  say("自检通过：Chrome 启动 + CDP 连接均正常。");
  return 0;
}

int run_login(const core::HarvestConfig& config, double timeout, const std::string& login_url, double poll_seconds) {
  core::LoginRequest request;
  // Filled in before the report is built, as the report reads the login address and the time limit
  // from this very object.
  request.wait = {login_url, timeout, poll_seconds};
  LoginReport report(request.wait);
  core::LoginAttempt attempt;
  try {
    attempt = core::log_in(config, request, report);
  } catch (const core::UserInterrupt&) {
    // Ctrl+C while the browser starts goes to the caller, as any interrupt
    // before the wait.
    if (!report.started) throw;
    // Once the login prompt is on screen, giving up is an answer to it: it ends this mode with
    // status 1 and is not passed on as an interrupt.
    say("\n已取消。");
    return 1;
  }
  using End = core::LoginAttempt::End;
  const std::string minutes = minutes_text(timeout);
  switch (attempt.end) {
    case End::kBrowserFailed:
      say("[X] " + attempt.error);
      return 1;
    case End::kConnectFailed:
      say("[X] 连接浏览器失败：" + attempt.error);
      return 1;
    case End::kPageFailed:
      say("  [X] 登录页打不开（当前：" + attempt.url + "），请检查网络后重试。");
      return 1;
    case End::kTimedOut:
      say("  [X] 等待 " + minutes + " 分钟仍未检测到登录成功。");
      say("     请确认已登录，然后重跑本命令；或直接开始采集试试。");
      return 1;
    // The single successful end leaves the switch; the others have returned 1 with their own
    // message.
    case End::kLoggedIn:
      break;
  }
  say("  [OK] 已离开登录页（当前：" + head(attempt.url, 80) + "），登录态已保存。");
  say("  [OK] 登录态已保存在独立 profile，后续采集无需重复登录。");
  return 0;
}

bool ensure_logged_in(core::CdpBrowser& browser, const std::string& probe_url, double timeout,
                      const std::string& login_url, double poll_seconds) {
  say("[登录检查] 先用店铺页探一下是否已登录 ...");
  const core::LoginWait wait{login_url, timeout, poll_seconds};
  GateReport report(wait);
  // True covers more than a confirmed login, so no success line is printed here; the observer has
  // already said what was found. An interrupt or an error passes through to the harvest, whose
  // closing steps then run.
  if (core::login_gate(browser, probe_url, wait, report)) return true;
  say("  [X] 等了 " + minutes_text(timeout) + " 分钟仍未检测到登录成功。");
  return false;
}

}  // namespace sg::cli
