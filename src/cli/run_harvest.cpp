#include "cli/run_harvest.h"

#include <iostream>

namespace sg::cli {

// Placeholder until the crawler lands: it says so and fails.
int run_harvest(const core::HarvestConfig&) {
  std::cout << "[X] 采集功能尚未实现（此版本未包含店铺采集）" << std::endl;
  return 1;
}

}  // namespace sg::cli
