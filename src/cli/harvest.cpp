#include "cli/harvest.h"

#include <cstdio>

namespace sg::cli {

int main(const std::vector<std::string>& argv) {
  std::puts("[X] 尚未实现");
  return 1;
}

}  // namespace sg::cli
