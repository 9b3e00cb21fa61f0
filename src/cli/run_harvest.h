// The console harvest run: the store queue harvested into one result file.
#ifndef SG_CLI_RUN_HARVEST_H_
#define SG_CLI_RUN_HARVEST_H_

#include "core/config.h"

namespace sg::cli {

// Harvests the configured stores. Returns 0 when the run ended normally, 1
// on a failure, 2 when a block ended the run, 130 when it was interrupted.
int run_harvest(const core::HarvestConfig& config);

}  // namespace sg::cli

#endif  // SG_CLI_RUN_HARVEST_H_
