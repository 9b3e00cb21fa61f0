#include "cli/self_check.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/browser/chrome_launcher.h"
#include "core/base/clock.h"
#include "core/page/hooks.h"
#include "core/session/login_check.h"
#include "core/base/os_text.h"
#include "core/base/text.h"

namespace sg::cli {

namespace fs = std::filesystem;
using Clock = core::SteadyClock;

namespace {

const std::string kRule(68, '=');
// The console's pause after the probe page has loaded, before it is judged.
constexpr double kProbeSettleSeconds = 3.0;

void say(const std::string& line) { std::cout << line << std::endl; }

std::optional<fs::path> explicit_chrome(const core::HarvestConfig& config) {
  if (!config.chrome_path || config.chrome_path->empty()) return std::nullopt;
  return fs::u8path(*config.chrome_path);
}

std::string path_utf8(const fs::path& p) { return core::platform::path_to_utf8(p); }

// "10" for 600 seconds: whole minutes, rounded as the console shows them.
std::string minutes_text(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", seconds / 60.0);
  return buf;
}

// The first `n` characters of a URL (not bytes: never cut a character).
std::string head(const std::string& s, std::size_t n) {
  return std::string(core::text::substr(s, 0, n));
}

// Shows the login page for the person. A page that cannot be opened shows
// the browser's error page instead, which the wait for the login never takes
// for a page past the login: its address is returned then, else nothing.
std::optional<std::string> open_login_page(core::CdpBrowser& browser, const std::string& login_url) {
  try {
    browser.goto_url(login_url, 60.0);
  } catch (const core::NavigationError&) {
    // The browser shows its error page, or still the page before.
  }
  std::string landed;
  try {
    landed = browser.url();
  } catch (const std::exception&) {
    return std::nullopt;  // the wait reads it again
  }
  if (core::is_navigation_error_url(landed)) return landed;
  return std::nullopt;
}

}  // namespace

int run_self_check(const core::HarvestConfig& config) {
  say("[1/4] 查找本机 Chrome ...");
  core::ChromeSession session(explicit_chrome(config), config.port, config.resolved_profile_dir(),
                              config.headless);
  if (!session.chrome_path) {
    say("  [X] 未找到 Chrome，请用 --chrome 指定 chrome.exe 路径");
    return 1;
  }
  say("  [OK] " + path_utf8(*session.chrome_path));

  say("[2/4] 启动 Chrome（独立 profile）并等待 CDP 端口 ...");
  core::CdpVersion version;
  try {
    version = session.start();
  } catch (const std::exception& e) {
    say(std::string("  [X] ") + e.what());
    return 1;
  }
  std::string browser_name;
  if (const auto it = version.find("Browser"); it != version.end() && it->is_string()) {
    browser_name = it->get<std::string>();
  }
  if (browser_name.empty()) browser_name = "unknown";
  say("  [OK] " + browser_name + "   " + (session.reused_existing ? "（复用已运行实例）" : "（本次新拉起）"));

  say("[3/4] 连接 CDP ...");
  std::unique_ptr<core::CdpBrowser> browser;
  try {
    browser = core::create_browser(config.port, std::string(core::DEFAULT_HOST), config.backend);
  } catch (const core::BrowserError& e) {
    say(std::string("  [X] ") + e.what());
    return 1;
  }
  say("  [OK] 已连接，后端 = " + std::string(browser->name()));

  say("[4/4] 打开 about:blank 取标题 ...");
  {
    core::BrowserScope scope(*browser);
    std::string title, url;
    try {
      browser->goto_url("about:blank", 20.0);
      title = browser->title();
      url = browser->url();
    } catch (const std::exception& e) {
      say(std::string("  [X] 页面操作失败：") + e.what());
      return 1;
    }
    say("  [OK] url=" + (url.empty() ? std::string("about:blank") : url) + "  title=" +
        core::text::py_repr(title));
  }
  say("");
  say("自检通过：Chrome 启动 + CDP 连接均正常。");
  return 0;
}

int run_login(const core::HarvestConfig& config, double timeout, const std::string& login_url,
              double poll_seconds) {
  // Always with a window: the person has to log in there.
  core::ChromeSession session(explicit_chrome(config), config.port, config.resolved_profile_dir(),
                              /*headless=*/false, login_url);
  try {
    session.start();
  } catch (const std::exception& e) {
    say(std::string("[X] ") + e.what());
    return 1;
  }

  const std::string minutes = minutes_text(timeout);
  say("");
  say(kRule);
  say("  请在弹出的 Chrome 窗口里，用【商家后台账号】登录速卖通");
  say("  登录页：" + login_url);
  say("");
  say("  如果页面要你扫二维码 / 填验证码 / 滑滑块，照做即可。");
  say("  登录成功后页面会自动跳转，我会自己检测到，你不用管这个窗口。");
  say("  最多等 " + minutes + " 分钟。");
  say(kRule);

  std::unique_ptr<core::CdpBrowser> browser;
  try {
    browser = core::create_browser(config.port, std::string(core::DEFAULT_HOST), config.backend);
  } catch (const core::BrowserError& e) {
    say(std::string("[X] 连接浏览器失败：") + e.what());
    return 1;
  }

  std::optional<std::string> landed;
  try {
    core::BrowserScope scope(*browser);  // the browser itself keeps running
    const auto deadline = core::deadline_after(timeout);
    // Opened here too, so that a browser that was already running also starts
    // the wait on the login page.
    if (const auto error_page = open_login_page(*browser, login_url)) {
      say("  [X] 登录页打不开（当前：" + *error_page + "），请检查网络后重试。");
      return 1;
    }
    landed = core::wait_until_off_login(*browser, deadline, poll_seconds);
  } catch (const core::UserInterrupt&) {
    say("\n已取消。");
    return 1;
  }
  if (!landed) {
    say("  [X] 等待 " + minutes + " 分钟仍未检测到登录成功。");
    say("     请确认已登录，然后重跑本命令；或直接开始采集试试。");
    return 1;
  }
  say("  [OK] 已离开登录页（当前：" + head(*landed, 80) + "），登录态已保存。");
  say("  [OK] 登录态已保存在独立 profile，后续采集无需重复登录。");
  return 0;
}

bool ensure_logged_in(core::CdpBrowser& browser, const std::string& probe_url, double timeout,
                      const std::string& login_url, double poll_seconds) {
  say("[登录检查] 先用店铺页探一下是否已登录 ...");
  using Outcome = core::LoginProbe::Outcome;
  const core::LoginProbe probe = core::probe_login(browser, probe_url, kProbeSettleSeconds);
  if (probe.outcome == Outcome::logged_in) {
    say("  [OK] 已登录，店铺页可直接访问。");
    return true;
  }
  if (probe.outcome == Outcome::failed && core::is_navigation_error_url(probe.url)) {
    // The store page never came: nothing is known about the login.
    say("  [!] 店铺页打不开（当前：" + probe.url + "），无法确认登录状态，继续采集。");
    return true;
  }
  if (probe.outcome != Outcome::login_required) {
    // A failed probe lets the harvest go on; its block handling deals with
    // a login page met later.
    if (probe.outcome == Outcome::failed) say("  [!] 探针失败：" + probe.error);
    const std::string reason = probe.outcome == Outcome::failed ? "未知" : probe.reason;
    say("  [!] 页面被拦但原因不是登录（" + reason + "），交给后续反爬流程处理。");
    return true;
  }

  const std::string minutes = minutes_text(timeout);
  say("");
  say(kRule);
  say("  店铺页需要登录才能看。请用【商家后台账号】登录：");
  say("  " + login_url);
  say("");
  say("  扫码 / 账号密码 / 滑验证码都照做。");
  say("  登录成功后页面会自动跳转，我检测到就直接接着采，不用关这个窗口。");
  say("  最多等 " + minutes + " 分钟。");
  say(kRule);
  open_login_page(browser, login_url);

  if (const auto landed = core::wait_until_off_login(browser, core::deadline_after(timeout), poll_seconds)) {
    say("  [OK] 已登录（当前：" + head(*landed, 80) + "），接着采集。");
    return true;
  }
  say("  [X] 等了 " + minutes + " 分钟仍未检测到登录成功。");
  return false;
}

}  // namespace sg::cli
