// A browser that starts and never opens its DevTools port, for tests of the
// waits for it. Header-only, like the other helpers every test program uses.
#ifndef SG_TESTS_SUPPORT_NEVER_READY_BROWSER_H_
#define SG_TESTS_SUPPORT_NEVER_READY_BROWSER_H_

#include <filesystem>
#include <fstream>

namespace sg::test {

// Writes it into `dir` and returns its path: a shell script that sleeps; on
// Windows, where a script is no program, the stand-in browser of the test
// build (`binary_dir`/bin/sg-fake-browser.exe), copied under a name beginning
// "never-ready", which makes it only wait.
inline std::filesystem::path write_never_ready_browser(const std::filesystem::path& dir,
                                                       const std::filesystem::path& binary_dir) {
#ifdef _WIN32
  const std::filesystem::path browser = dir / "never-ready-browser.exe";
  // One already there may be running, and a running program cannot be
  // replaced; it is the same program.
  if (!std::filesystem::exists(browser))
    std::filesystem::copy_file(binary_dir / "bin" / "sg-fake-browser.exe", browser);
#else
  (void)binary_dir;
  const std::filesystem::path browser = dir / "never-ready-browser";
  std::ofstream(browser) << "#!/bin/sh\nexec sleep 60\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
#endif
  return browser;
}

}  // namespace sg::test

#endif  // SG_TESTS_SUPPORT_NEVER_READY_BROWSER_H_
