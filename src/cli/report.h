// The console's store report (--report): the newest run's stores as a plain
// table, read from the database without starting a browser.
#ifndef SG_CLI_REPORT_H_
#define SG_CLI_REPORT_H_

#include "core/base/config.h"

namespace sg::cli {

// Prints the store report of the newest run in the settings' database and
// returns 0; with no database or no run there, "还没有采集记录。" and 0. The
// database is opened read-only (waiting up to DB_BUSY_TIMEOUT for a writer)
// and neither it nor its folder is ever created. SQLite's failures (a
// database locked too long, a file that is no database) are thrown as
// core::DatabaseError for the console's failure lines.
int run_report(const core::HarvestConfig& config);

}  // namespace sg::cli

#endif  // SG_CLI_REPORT_H_
