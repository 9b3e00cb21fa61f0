// A headless Chromium for the browser tests, started through the product's own
// launcher (the no-sandbox wrapper as executable, a fresh profile in a temp
// directory, a free port) and always ended again, whatever the tests did.
#ifndef SG_TESTS_BROWSER_CHROMIUM_FIXTURE_H_
#define SG_TESTS_BROWSER_CHROMIUM_FIXTURE_H_

#include <filesystem>
#include <memory>
#include <string>

#include "core/browser/chrome_launcher.h"
#include "support/process_util.h"
#include "support/temp_dir.h"

namespace sg::test {

// scripts/chromium-nosandbox of this source tree (on Windows, under wine, its
// wrapper tests/support/chromium-wine).
std::filesystem::path nosandbox_wrapper();

// Asks the browser listening on `port` to close (the DevTools command
// Browser.close) and waits until it has; nothing when none listens.
void close_browser(int port);

// Writes an executable shell script.
void write_script(const std::filesystem::path& file, const std::string& body);

class TestChromium {
 public:
  // Launches headless Chromium and waits until its DevTools port answers.
  TestChromium();
  // Ends the browser (terminate, then kill after a grace period) and waits.
  ~TestChromium();
  TestChromium(const TestChromium&) = delete;
  TestChromium& operator=(const TestChromium&) = delete;

  int port() const { return port_; }
  const core::CdpVersion& version() const { return version_; }
  // Ends a browser process: asks first, forces after `grace`, then waits.
  static void end(const core::platform::ChildProcess& process);

 private:
  TempDir profile_;
  int port_;
  core::ChromeSession session_;
  core::CdpVersion version_;
};

// The one browser of this test program, started on first use and ended when
// the program's tests are done.
TestChromium& shared_chromium();

}  // namespace sg::test

#endif  // SG_TESTS_BROWSER_CHROMIUM_FIXTURE_H_
