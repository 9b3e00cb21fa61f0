#include <string>
#include <vector>

#include "cli/harvest.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return sg::cli::main(args);
}
