#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "cli/harvest.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Every text the program prints is UTF-8.
  SetConsoleOutputCP(CP_UTF8);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  return sg::cli::main(args);
}
