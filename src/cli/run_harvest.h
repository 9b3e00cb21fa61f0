// The console harvest run: the store queue harvested into one result file,
// from starting the browser to the last export, with progress printed line
// by line. Every run has its own run id and result file; a retry of failed
// stores (--retry-failed) adds to the previous run and its file instead.
#ifndef SG_CLI_RUN_HARVEST_H_
#define SG_CLI_RUN_HARVEST_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/config.h"
#include "core/store/storage.h"

namespace sg::cli {

// Harvests the configured stores. Returns 0 when the run ended normally, 1
// when the queue is empty, the browser cannot be started or reached, or the
// login check fails, 2 when a block ended the run, 130 when it was
// interrupted (Ctrl+C, or the person gave up at a block). Any other error
// (a result file that cannot be written, a database failure) is thrown after
// the closing steps: export, failed-store report, finishing the run, closing
// the browser connection (the browser keeps running) and the database.
int run_harvest(const core::HarvestConfig& config);

// ---- Steps of the run, public for tests ----

// The queue of this run: `stores`, or for a retry the failed stores of the
// database (normalised, in registration order).
std::vector<std::string> select_stores(core::StoreRepo& repo, const core::HarvestConfig& config,
                                       const std::vector<std::string>& stores);

// Registers the store and gives the state its crawl starts from (reset to
// page 1 when resuming is off), or nothing when the store is done and is to
// be skipped.
std::optional<core::StoreState> prepare_store(core::StoreRepo& repo, const std::string& store_url,
                                              const core::HarvestConfig& config);

// Writes the run's products to `csv_path` and prints "  CSV 已更新：...".
// Errors of writing the file are thrown.
void export_run(core::StoreRepo& repo, const std::filesystem::path& csv_path);

// Prints the failed stores (at most ten, then how many more), or nothing when
// there are none.
void report_failed_stores(core::StoreRepo& repo);

// A run that was killed (its finished_at empty) never got its closing export:
// its result file lacks products that the database holds, and the next new
// run would prune them. Rewrites the result file of the latest run when it is
// unfinished, from its products, and returns the number of rows written;
// nothing when there is no such run. Errors of writing are thrown.
std::optional<std::size_t> catch_up_unfinished_run(const std::filesystem::path& db_path);

}  // namespace sg::cli

#endif  // SG_CLI_RUN_HARVEST_H_
