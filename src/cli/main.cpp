#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>
#endif

#include "cli/harvest.h"

#if defined(_WIN32)
namespace {

// The console's own output code page, given back when the program ends
// (however it ends through exit), so that the console the user goes on
// working in shows its texts as before.
UINT g_console_code_page = 0;

void restore_console_code_page() {
  if (g_console_code_page) SetConsoleOutputCP(g_console_code_page);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Every text the program prints is UTF-8 (arguments too arrive in UTF-8,
  // the code page of the program's manifest).
  g_console_code_page = GetConsoleOutputCP();  // 0 without a console
  if (g_console_code_page && g_console_code_page != CP_UTF8) {
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_console_code_page);
  }
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  return sg::cli::main(args);
}
