// The console's self-check (--check), first-login guidance (--login) and the
// login check a console harvest runs before its first store.
//
// The login waits decide whether the browser is still on a login page by its
// URL, as the engine does (is_login_url); the browser's own error page never
// counts as having left it.
#ifndef SG_CLI_SELF_CHECK_H_
#define SG_CLI_SELF_CHECK_H_

#include <string>

#include "core/browser/cdp_client.h"
#include "core/base/config.h"

namespace sg::cli {

// Finds the browser, starts or reuses it, connects over CDP, opens about:blank
// and reads its URL and title, printing the four numbered steps. Returns 0
// when every step passed, else 1. The browser it started is left running.
int run_self_check(const core::HarvestConfig& config);

// Starts the browser with a window on the seller login page and waits, at most
// `timeout` seconds, polling every `poll_seconds`, until the page has left the
// login page. Returns 0 when the login was detected, else 1 (browser not
// started or not connected, the login page ends on the browser's error page,
// time up, or Ctrl+C: "\n已取消。"). The browser keeps running.
int run_login(const core::HarvestConfig& config, double timeout = core::LOGIN_WAIT_TIMEOUT,
              const std::string& login_url = core::seller_login_url(), double poll_seconds = 5.0);

// The login check before a harvest, in the harvest's own browser (never closed
// or restarted: part of a login lives in session cookies). Probes `probe_url`;
// when the marketplace asks for a login, opens `login_url` and waits at most
// `timeout` seconds for the page to leave it. True when the harvest may start
// (logged in, or blocked for a reason other than login, or the probe failed,
// the store page ending on the browser's error page included);
// false when the wait ran out. Throws UserInterrupt on Ctrl+C; an error while
// opening the login page goes on to the caller.
bool ensure_logged_in(core::CdpBrowser& browser, const std::string& probe_url,
                      double timeout = core::LOGIN_WAIT_TIMEOUT,
                      const std::string& login_url = core::seller_login_url(), double poll_seconds = 5.0);

}  // namespace sg::cli

#endif  // SG_CLI_SELF_CHECK_H_
