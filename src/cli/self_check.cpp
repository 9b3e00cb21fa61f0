#include "cli/self_check.h"

#include <iostream>

namespace sg::cli {

// Placeholders until the browser control lands: they say so and fail.
int run_self_check(const core::HarvestConfig&) {
  std::cout << "[X] 自检功能尚未实现（此版本未包含浏览器控制）" << std::endl;
  return 1;
}

int run_login(const core::HarvestConfig&) {
  std::cout << "[X] 登录引导功能尚未实现（此版本未包含浏览器控制）" << std::endl;
  return 1;
}

}  // namespace sg::cli
