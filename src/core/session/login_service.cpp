/*
 * Runs the login flows over a Chrome debugging connection: a four-step self-check, a gate before a
 * harvest and a guided login. The self-check and the guided login start or reuse a browser,
 * connect to it and drop only their own connection at the end, while the gate works in a browser
 * its caller holds. Both login flows show the login page through one helper and then poll the
 * address until it leaves that page. Progress goes to the observer as it happens, and the
 * self-check and guided login return their handled failures as values.
 */
#include "core/session/login_service.h"

#include <exception>

#include "core/base/clock.h"
#include "core/base/logging.h"

namespace sg::core {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto instance = get_logger("session.login_service");
  return instance;
}

// Shows the login page. One that does not load leaves the browser's error
// page, or still the page before: the error's text, and the error page's
// address when the browser shows one. Other failures pass through.
struct LoginPageShown {
  // Empty when the page loaded, which is how login_gate tells the two cases apart.
  std::string error;
  // Set only together with `error`; a load error may come without it.
  std::optional<std::string> error_page;
};

LoginPageShown show_login_page(CdpBrowser& browser, const std::string& login_url) {
  LoginPageShown shown;
  try {
    browser.goto_url(login_url, LOGIN_PAGE_LOAD_TIMEOUT);
    return shown;
  } catch (const NavigationError& e) {
    shown.error = e.what();
  }
  try {
    // This read is a bonus after the load error: if it fails too, `error_page` stays empty and the
    // caller goes on to its wait.
    const std::string landed = browser.url();
    if (is_navigation_error_url(landed)) shown.error_page = landed;
  } catch (const std::exception&) {
    // The wait reads it again.
  }
  return shown;
}

// Closes the connection of a flow that owns it; the browser keeps running.
struct OwnedConnection {
  std::unique_ptr<CdpBrowser> browser;
  // Also runs while an exception unwinds the flow, so nothing may escape from here: a second
  // exception would terminate the program.
  ~OwnedConnection() {
    if (!browser) return;
    try {
      browser->close();
    } catch (const std::exception& e) {
      log()->debug("关闭 CDP 连接失败：{}", e.what());
    } catch (...) {}
  }
};

}  // namespace

std::string browser_name(const CdpVersion& version) {
  // The type is tested before the conversion, since get would throw on a value that is not a
  // string.
  if (const auto it = version.find("Browser"); it != version.end() && it->is_string()) {
    const std::string name = it->get<std::string>();
    if (!name.empty()) return name;
  }
  return "unknown";
}

ChromeSession browser_session(const HarvestConfig& config, bool headless, const std::string& start_url) {
  std::optional<std::filesystem::path> chrome;
  if (config.chrome_path && !config.chrome_path->empty()) chrome = std::filesystem::u8path(*config.chrome_path);
  return ChromeSession(chrome, config.port, config.resolved_profile_dir(), headless, start_url);
}

CdpVersion start_browser(ChromeSession& session, const StopSource& stop) {
  return session.start(BROWSER_START_TIMEOUT, stop);
}

std::unique_ptr<CdpBrowser> connect_browser(const HarvestConfig& config, const StopSource& stop) {
  return create_browser(config.port, std::string(DEFAULT_HOST), config.backend, stop);
}

BrowserCheck check_browser(const HarvestConfig& config, LoginObserver& observer) {
  BrowserCheck check;
  // Returns a copy of `check` as filled so far, so a failure at step 4 still carries the browser
  // name from step 2.
  auto fail = [&check](BrowserCheck::Failure failure, const std::exception& e) {
    check.failure = failure;
    check.error = e.what();
    return check;
  };
  observer.on_check_step(1);
  ChromeSession session = browser_session(config, config.headless);
  if (!session.chrome_path) {
    check.failure = BrowserCheck::Failure::kNoChrome;
    return check;
  }
  observer.on_chrome_found(*session.chrome_path);

  observer.on_check_step(2);
  CdpVersion version;
  try {
    version = start_browser(session);
  } catch (const std::exception& e) {
    return fail(BrowserCheck::Failure::kStart, e);
  }
  check.browser = browser_name(version);
  observer.on_browser_ready(session, version);

  observer.on_check_step(3);
  // Declared outside the try so that the connection outlives step 3 and is closed on every later
  // return.
  OwnedConnection connection;
  try {
    connection.browser = connect_browser(config);
  } catch (const BrowserError& e) {
    return fail(BrowserCheck::Failure::kConnect, e);
  }
  observer.on_connected(connection.browser->name());

  observer.on_check_step(4);
  try {
    connection.browser->goto_url("about:blank", 20.0);
    check.title = connection.browser->title();
    check.url = connection.browser->url();
  } catch (const std::exception& e) {
    return fail(BrowserCheck::Failure::kPage, e);
  }
  return check;
}

bool login_gate(CdpBrowser& browser, const std::string& probe_url, const LoginWait& wait, LoginObserver& observer) {
  const LoginProbe probe = probe_login(browser, probe_url, LOGIN_GATE_SETTLE_SECONDS);
  observer.on_login_checked(probe);
  // Only a login demand holds the harvest back; a captcha or a failed probe goes through as true.
  if (probe.outcome != LoginProbe::Outcome::login_required) return true;
  observer.on_login_required(wait.login_url);
  const LoginPageShown shown = show_login_page(browser, wait.login_url);
  if (!shown.error.empty()) observer.on_login_page_failed(shown.error);
  // The timeout starts here, after the probe and the page load, so a slow load does not eat into
  // the person's time.
  const auto landed = wait_until_off_login(browser, deadline_after(wait.timeout), wait.poll_seconds);
  if (!landed) return false;
  observer.on_login_detected(*landed);
  return true;
}

LoginAttempt log_in(const HarvestConfig& config, const LoginRequest& request, LoginObserver& observer,
                    const StopSource& stop) {
  LoginAttempt attempt;
  // Always with a window: the person has to log in there. A browser launched
  // here opens on the login page at once.
  ChromeSession session = browser_session(config, /*headless=*/false, request.wait.login_url);
  CdpVersion version;
  try {
    version = start_browser(session, stop);
  } catch (const std::exception& e) {
    attempt.end = LoginAttempt::End::kBrowserFailed;
    attempt.error = e.what();
    return attempt;
  }
  observer.on_browser_ready(session, version);

  OwnedConnection connection;
  try {
    connection.browser = connect_browser(config, stop);
  } catch (const std::exception& e) {
    attempt.end = LoginAttempt::End::kConnectFailed;
    attempt.error = e.what();
    return attempt;
  }
  CdpBrowser& browser = *connection.browser;
  // Opened here too, so that a reused browser also starts the wait there.
  const LoginPageShown shown = show_login_page(browser, request.wait.login_url);
  // Only a confirmed error page ends the flow; a load error without one still leads to the wait.
  if (shown.error_page) {
    attempt.end = LoginAttempt::End::kPageFailed;
    attempt.error = shown.error;
    attempt.url = *shown.error_page;
    return attempt;
  }
  observer.on_login_page_opened(request.wait.login_url);

  // Fixed once, before the loop, so rejected probes do not extend it: with a timeout of 60 and a
  // rejection at 40 seconds, at most 20 are left.
  const auto deadline = deadline_after(request.wait.timeout);
  for (;;) {
    const std::optional<std::string> landed = wait_until_off_login(browser, deadline, request.wait.poll_seconds);
    if (!landed) {
      attempt.end = LoginAttempt::End::kTimedOut;
      return attempt;
    }
    // The probe navigates the browser to the store page, so after a rejection the next wait starts
    // from wherever that ended. A probe that fails counts as logged in.
    if (request.probe_url.empty() || probe_logged_in(browser, request.probe_url)) {
      // The address seen on leaving the login page, not the one the probe opened; `end` keeps its
      // default, kLoggedIn.
      attempt.url = *landed;
      observer.on_login_detected(*landed);
      return attempt;
    }
    observer.on_probe_rejected(*landed);
  }
}

}  // namespace sg::core
