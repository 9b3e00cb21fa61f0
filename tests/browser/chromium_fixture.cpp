#include "browser/chromium_fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/browser/cdp_client.h"

namespace sg::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
// Under wine: this machine's Chromium, with the drive paths of its arguments
// translated.
fs::path nosandbox_wrapper() { return fs::path(SG_SOURCE_DIR) / "tests" / "support" / "chromium-wine"; }
#else
fs::path nosandbox_wrapper() { return fs::path(SG_SOURCE_DIR) / "scripts" / "chromium-nosandbox"; }
#endif

void write_script(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

void close_browser(int port) {
  try {
    const auto version = core::fetch_cdp_version(port);
    if (!version || !version->contains("webSocketDebuggerUrl")) return;
    core::CdpSocket socket((*version)["webSocketDebuggerUrl"].get<std::string>(), 10.0);
    socket.send(R"({"id":1,"method":"Browser.close"})", core::CdpSocket::Clock::now() + 10s);
    // The browser closes the connection once it has closed.
    while (socket.receive(core::CdpSocket::Clock::now() + 10s)) {}
  } catch (const std::exception&) {}
}

void TestChromium::end(const core::platform::ChildProcess& process) {
  process.terminate();
  if (!process.wait_for_exit(10s)) {
    process.kill();
    process.wait_for_exit(10s);
  }
}

TestChromium::TestChromium()
    : port_(free_port()), session_(nosandbox_wrapper(), port_, profile_.path() / "profile", /*headless=*/true) {
  version_ = session_.start(30.0);
}

TestChromium::~TestChromium() {
  if (session_.process) {
#ifdef _WIN32
    // Under wine the browser is a program of this machine, which the Windows
    // side can start but not end: it is asked to close over its own port.
    close_browser(port_);
    session_.process.reset();
#else
    const auto process = *session_.process;
    session_.stop();
    end(process);
#endif
  }
}

namespace {

std::unique_ptr<TestChromium>& shared_slot() {
  static std::unique_ptr<TestChromium> slot;
  return slot;
}

class SharedChromiumEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { shared_slot().reset(); }
};

const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new SharedChromiumEnvironment);
  return true;
}();

}  // namespace

TestChromium& shared_chromium() {
  auto& slot = shared_slot();
  if (!slot) slot = std::make_unique<TestChromium>();
  return *slot;
}

}  // namespace sg::test
