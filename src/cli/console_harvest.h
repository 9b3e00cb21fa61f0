// The console harvest run: the engine's harvest run (core/harvest/harvest_run.h)
// with the console's choices and its lines. Every run has its own run id and
// result file; a retry of failed stores (--retry-failed) adds to the previous
// run and its file instead.
#ifndef SG_CLI_CONSOLE_HARVEST_H_
#define SG_CLI_CONSOLE_HARVEST_H_

#include <vector>

#include "core/base/config.h"
#include "core/store/storage.h"

namespace sg::cli {

// Harvests the configured stores, printing progress line by line. Returns 0
// when the run ended normally, 1 when the queue is empty, the browser cannot
// be started or reached, or the login check fails, 2 when a block ended the
// run, 130 when it was interrupted (Ctrl+C, or the person gave up at a
// block), 143 or 129 when SIGTERM or SIGHUP (a closed terminal) interrupted
// it. Any other error (a result file that cannot be written, a database
// failure) is thrown after the closing steps: export, failed-store report,
// finishing the run, closing the browser connection (the browser keeps
// running) and the database; a failing export there cuts them short.
int run_console_harvest(const core::HarvestConfig& config);

// Prints the failed stores: a rule line, the count, at most ten stores with
// their notes, how many more there are, and how to retry them.
void print_failed_stores(const std::vector<core::StoreState>& failed);

}  // namespace sg::cli

#endif  // SG_CLI_CONSOLE_HARVEST_H_
