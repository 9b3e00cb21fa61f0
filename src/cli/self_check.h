// The console's self-check (--check) and first-login guidance (--login).
#ifndef SG_CLI_SELF_CHECK_H_
#define SG_CLI_SELF_CHECK_H_

#include "core/config.h"

namespace sg::cli {

// Starts or reuses the browser, connects over CDP, opens about:blank and reads
// its title. Returns 0 when every step passed, else 1.
int run_self_check(const core::HarvestConfig& config);

// Opens the seller login page in the program's browser and waits for the
// user to log in. Returns 0 when the login is detected, else 1.
int run_login(const core::HarvestConfig& config);

}  // namespace sg::cli

#endif  // SG_CLI_SELF_CHECK_H_
