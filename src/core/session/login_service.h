// The login flows, written once for every front end: make sure a browser
// listens on the settings' port (reuse or launch), connect over CDP, probe a
// store page, show the seller login page and wait for the person to leave it.
//
//  - start_browser / connect_browser: the two first steps, for a run that
//    holds the browser itself (the harvest).
//  - check_browser: the self-check (find, start, connect, open about:blank).
//  - login_gate: the check before a harvest, in the harvest's own browser.
//  - log_in: the guided first login in a browser with a window.
//
// Each reports through a LoginObserver on the calling thread. The waits are
// the named constants of config.h. Every wait watches the given stop source
// (or the browser's own, which watches Ctrl+C): what it throws (StopRequested,
// UserInterrupt) passes through. No flow ever ends the browser: the login
// lives in it.
#ifndef SG_CORE_SESSION_LOGIN_SERVICE_H_
#define SG_CORE_SESSION_LOGIN_SERVICE_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/config.h"
#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "core/page/stop_source.h"
#include "core/session/login_check.h"

namespace sg::core {

// What the flows report. Every event has an empty default.
class LoginObserver {
 public:
  virtual ~LoginObserver() = default;

  // check_browser: a step begins (1 to 4), and what the search found.
  virtual void on_check_step(int step) {}
  virtual void on_chrome_found(const std::filesystem::path& chrome) {}
  // A browser listens on the port: the one found there or one started now.
  virtual void on_browser_ready(const ChromeSession& session, const CdpVersion& version) {}
  virtual void on_connected(std::string_view backend) {}
  // login_gate: what the probe of the store page found; then, only when a
  // login is needed, the login page to be shown, and why it did not load
  // (the wait goes on).
  virtual void on_login_checked(const LoginProbe& probe) {}
  virtual void on_login_required(const std::string& login_url) {}
  virtual void on_login_page_failed(const std::string& error) {}
  // log_in: the browser shows the login page and the wait begins; the
  // browser left it, but the confirming probe still found a login demand.
  virtual void on_login_page_opened(const std::string& login_url) {}
  virtual void on_probe_rejected(const std::string& url) {}
  // The browser left the login page for `url`: the person logged in.
  virtual void on_login_detected(const std::string& url) {}
};

// The browser of the settings (chrome_path, an empty one counting as none;
// port; profile directory), not yet started. `start_url`: the page a launched
// browser opens first.
ChromeSession browser_session(const HarvestConfig& config, bool headless, const std::string& start_url = "about:blank");

// Starts or reuses the session's browser, waiting BROWSER_START_TIMEOUT for
// its port. Throws as ChromeSession::start.
CdpVersion start_browser(ChromeSession& session, const StopSource& stop = {});

// The CDP connection to the browser on the settings' port, with the settings'
// backend. Throws BrowserError.
std::unique_ptr<CdpBrowser> connect_browser(const HarvestConfig& config, const StopSource& stop = {});

// ---- The self-check ------------------------------------------------------------------

// The version record's "Browser"; "unknown" when it has none.
std::string browser_name(const CdpVersion& version);

struct BrowserCheck {
  enum class Failure { kNone, kNoChrome, kStart, kConnect, kPage };
  Failure failure = Failure::kNone;
  std::string error;    // the failure's text
  std::string browser;  // browser_name of the browser's version record
  std::string url;      // about:blank's URL as the browser gives it (may be empty)
  std::string title;
};

// Finds the browser (step 1), starts or reuses it (2), connects (3), opens
// about:blank and reads its URL and title (4): on_check_step before each.
// The browser started here keeps running.
BrowserCheck check_browser(const HarvestConfig& config, LoginObserver& observer);

// ---- The login gate of a harvest -------------------------------------------------------

struct LoginWait {
  std::string login_url = seller_login_url();
  double timeout = LOGIN_WAIT_TIMEOUT;
  double poll_seconds = LOGIN_POLL_SECONDS;
};

// In the harvest's own browser (never closed or restarted): probes
// `probe_url` (LOGIN_GATE_SETTLE_SECONDS); only when the marketplace asks for
// a login, opens the login page and waits for the browser to leave it. True
// when the harvest may start: logged in, blocked for another reason, or the
// probe failed (its store page on the browser's error page included); false
// when the wait ran out. A login page that does not load (NavigationError) is
// reported and the wait goes on; other failures pass through.
bool login_gate(CdpBrowser& browser, const std::string& probe_url, const LoginWait& wait, LoginObserver& observer);

// ---- The guided login -------------------------------------------------------------------

struct LoginRequest {
  LoginWait wait;
  // A real store page that confirms the login once the browser has left the
  // login page (probe_logged_in); empty for none.
  std::string probe_url;
};

struct LoginAttempt {
  enum class End {
    kLoggedIn,       // `url`: where the browser went
    kBrowserFailed,  // `error`: the browser could not be started
    kConnectFailed,  // `error`: no CDP connection
    kPageFailed,     // `url`: the login page ended on the browser's error page; `error`: why
    kTimedOut,       // the wait ran out
  };
  End end = End::kLoggedIn;
  std::string error;
  std::string url;
};

// Starts the browser with a window on the login page (a reused browser is
// brought there), connects, shows the login page and waits up to the wait's
// timeout, from then on, for the browser to leave it for a page the probe
// URL (if any) confirms. The connection is closed at the end, however the
// flow ends; the browser keeps running.
LoginAttempt log_in(const HarvestConfig& config, const LoginRequest& request, LoginObserver& observer,
                    const StopSource& stop = {});

}  // namespace sg::core

#endif  // SG_CORE_SESSION_LOGIN_SERVICE_H_
