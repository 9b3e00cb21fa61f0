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
//  - probe_logged_in opens a real store page and looks where it lands. It
//    leans the other way: when the probe itself fails, the harvest goes on
//    and its own block handling deals with a login page met later.
#ifndef SG_CORE_SESSION_LOGIN_CHECK_H_
#define SG_CORE_SESSION_LOGIN_CHECK_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "core/browser/cdp_client.h"

namespace sg::core {

// A cookie whose host contains this counts as a marketplace cookie.
inline constexpr std::string_view ALIEXPRESS_HOST = "aliexpress";
// Pause after the probe page has loaded, before it is judged.
inline constexpr double PROBE_SETTLE_SECONDS = 2.5;

// True when "Default/Network/Cookies" or, failing that, "Default/Cookies"
// under `profile_dir` holds at least one marketplace cookie. The database is
// never opened in place (the browser keeps it locked while it runs): it is
// copied, with its "-wal" and "-shm" companions, into a fresh private
// temporary directory, read there and the copy removed, whatever happens.
bool has_login_cache(const std::filesystem::path& profile_dir);

// !has_login_cache: true means the profile has certainly never logged in.
bool is_first_use(const std::filesystem::path& profile_dir);

// Opens `probe_url` (60 s), waits `settle_seconds` and judges the page: false
// only when the marketplace asks for a login there; true for a normal page,
// any other block (captcha, risk control) and when the probe itself fails
// (logged as a warning). Throws UserInterrupt on Ctrl+C.
bool probe_logged_in(CdpBrowser& browser, const std::string& probe_url,
                     double settle_seconds = PROBE_SETTLE_SECONDS);

}  // namespace sg::core

#endif  // SG_CORE_SESSION_LOGIN_CHECK_H_
