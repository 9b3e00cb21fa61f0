// Whether the program's browser profile is logged in to the marketplace, asked
// two ways of very different strength:
//
//  - has_login_cache / is_first_use look into the profile's cookie database,
//    with no browser and no network. Reliable in one direction only: a
//    profile without a single marketplace cookie has certainly never logged
//    in; one with such cookies proves nothing (anonymous visits set cookies
//    too). Every doubt (missing, locked, damaged or strange database) counts
//    as "no cookies", so that the user is sent to log in once too often
//    rather than starting a harvest that is doomed.
//  - probe_login opens a real store page and looks where it lands. Its
//    callers lean the other way: when the probe itself fails, the harvest
//    goes on and its own block handling deals with a login page met later.
//
// The browser waits here watch the browser's stop source (cdp_client.h): what
// it throws (UserInterrupt, StopRequested) passes through every function.
#ifndef SG_CORE_SESSION_LOGIN_CHECK_H_
#define SG_CORE_SESSION_LOGIN_CHECK_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/config.h"
#include "core/browser/cdp_client.h"

namespace sg::core {

// A cookie whose host contains this counts as a marketplace cookie.
inline constexpr std::string_view ALIEXPRESS_HOST = "aliexpress";

// True when "Default/Network/Cookies" or, failing that, "Default/Cookies"
// under `profile_dir` holds at least one marketplace cookie. The database is
// never opened in place (the browser keeps it locked while it runs): it is
// copied, with its "-wal" and "-shm" companions, into a fresh private
// temporary directory, read there and the copy removed, whatever happens.
bool has_login_cache(const std::filesystem::path& profile_dir);

// !has_login_cache: true means the profile has certainly never logged in.
bool is_first_use(const std::filesystem::path& profile_dir);

// What the live probe found.
struct LoginProbe {
  enum class Outcome {
    logged_in,       // a normal page
    login_required,  // the marketplace asks for a login
    other_block,     // captcha, slider, risk control: the crawler's business
    failed,          // the probe itself failed (navigation, lost connection,
                     // the browser's error page instead of the store page)
  };
  Outcome outcome = Outcome::logged_in;
  std::string reason;  // the block reason (login_required, other_block)
  std::string error;   // the failure's text (failed)
  std::string url;     // where the page stood when judged or when the probe
                       // failed; empty when it could not be read
};

// Opens `probe_url` (LOGIN_PAGE_LOAD_TIMEOUT), waits `settle_seconds` and judges the page with
// the block detection; a login reason is one that mentions "登录". A page that
// ends on the browser's error page (is_navigation_error_url) was not reached:
// the probe failed, it tells nothing about a login. Each caller prints its
// own lines and keeps its own settle time.
LoginProbe probe_login(CdpBrowser& browser, const std::string& probe_url, double settle_seconds);

// probe_login judged for the login worker: false only when a login is
// required; true for a normal page, any other block and when the probe itself
// fails (logged as the warning "登录探针失败（按已登录继续）：...").
bool probe_logged_in(CdpBrowser& browser, const std::string& probe_url, double settle_seconds = PROBE_SETTLE_SECONDS);

// Whether the address is the marketplace's login page: its host is the login
// host (login_page_host(), any letter case), or its path is one of the known
// login paths (login_page_path_re()). "login" anywhere else does not count: a
// query such as "?ref=login_success", a path such as "/login-redirect" or a
// tracking value "login.123" belong to pages reached after a login. Empty or
// unsplittable addresses: false.
bool is_login_url(std::string_view url);

// Reads the page's URL every `poll_seconds` (the first time `poll_seconds`
// after the call) until it is non-empty, no login page and no navigation
// error page, which is returned; nullopt once `deadline` has passed. A failed
// read (the browser is busy) is skipped; once the connection is gone (the tab
// or the browser was closed) the read's BrowserError ends the wait at once.
std::optional<std::string> wait_until_off_login(CdpBrowser& browser, SteadyClock::time_point deadline,
                                                double poll_seconds = LOGIN_POLL_SECONDS);

}  // namespace sg::core

#endif  // SG_CORE_SESSION_LOGIN_CHECK_H_
