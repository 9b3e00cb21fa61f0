// The console's self-check as a user runs it: the real program in a fresh
// application folder with a real headless Chromium, with a browser that is
// missing, and Ctrl+C (a real SIGINT) while it waits for the browser.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/text.h"
#include "support/http_server.h"
#include "support/process_util.h"
#include "support/temp_dir.h"

namespace sg::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& s) { return core::text::split(s, "\n"); }

// Whether process `pid` is gone (or only a zombie waiting for its reaper).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The processes whose command line mentions `needle`.
std::vector<pid_t> processes_with(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = test::read_file(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Ends every process that runs with the profile directory `profile` (the
// browser a self-check left running, and its helpers), politely first.
void end_browser_of(const fs::path& profile) {
  const std::string needle = "--user-data-dir=" + profile.string();
  for (int sig : {SIGTERM, SIGKILL}) {
    for (pid_t pid : processes_with(needle)) ::kill(pid, sig);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      bool all_gone = true;
      for (pid_t pid : processes_with(needle)) all_gone = all_gone && process_gone(pid);
      if (all_gone) return;
      std::this_thread::sleep_for(100ms);
    }
  }
}

// The console program in an application folder of its own.
class ConsoleRun : public ::testing::Test {
 protected:
  void TearDown() override { end_browser_of(fs::canonical(home()) / ".chrome-profile"); }

  // Starts QuarrixV4.8-CLI with `args` and the extra environment `extra_env`
  // ("NAME=value"); standard input is /dev/null.
  std::unique_ptr<test::ConsoleProcess> start(const std::vector<std::string>& args,
                                              const std::vector<std::string>& extra_env = {}) {
    return std::make_unique<test::ConsoleProcess>(home(), args, io_.path(), extra_env);
  }

  int run(const std::vector<std::string>& args) { return start(args)->finish(); }

  const fs::path& home() const { return home_.path(); }
  fs::path out() const { return io_.path() / "out"; }
  fs::path err() const { return io_.path() / "err"; }

  test::TempDir home_;
  test::TempDir io_;
};

const std::string kWrapper = SG_SOURCE_DIR "/scripts/chromium-nosandbox";

TEST_F(ConsoleRun, SelfCheckPassesWithHeadlessChromium) {
  const std::string port = std::to_string(test::free_port());
  const std::vector<std::string> args = {"--check", "--headless", "--chrome", kWrapper, "--port", port};
  ASSERT_EQ(run(args), 0) << test::read_file(out()) << test::read_file(err());
  std::vector<std::string> lines = lines_of(test::read_file(out()));
  const auto first = std::find(lines.begin(), lines.end(), "[1/4] 查找本机 Chrome ...");
  ASSERT_EQ(lines.end() - first, 11) << test::read_file(out());  // ten lines and the final line break
  lines.erase(lines.begin(), first);                             // the preamble
  EXPECT_EQ(lines[0], "[1/4] 查找本机 Chrome ...");
  EXPECT_EQ(lines[1], "  [OK] " + kWrapper);
  EXPECT_EQ(lines[2], "[2/4] 启动 Chrome（独立 profile）并等待 CDP 端口 ...");
  EXPECT_THAT(lines[3], StartsWith("  [OK] "));
  EXPECT_THAT(lines[3], HasSubstr("/"));  // "Chrome/<version>" or "HeadlessChrome/<version>"
  EXPECT_THAT(lines[3], testing::EndsWith("   （本次新拉起）"));
  EXPECT_EQ(lines[4], "[3/4] 连接 CDP ...");
  EXPECT_EQ(lines[5], "  [OK] 已连接，后端 = raw-cdp");
  EXPECT_EQ(lines[6], "[4/4] 打开 about:blank 取标题 ...");
  EXPECT_EQ(lines[7], "  [OK] url=about:blank  title=''");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "自检通过：Chrome 启动 + CDP 连接均正常。");
  EXPECT_EQ(lines[10], "");
  EXPECT_TRUE(fs::is_directory(home() / ".chrome-profile")) << "the program's own profile";

  // The browser is left running; the next check reuses it.
  ASSERT_EQ(run(args), 0) << test::read_file(out());
  EXPECT_THAT(lines_of(test::read_file(out())), Contains(testing::EndsWith("   （复用已运行实例）")));
}

TEST_F(ConsoleRun, SelfCheckWithoutBrowserFails) {
  const std::string missing = (home() / "no-such-chrome").string();
  EXPECT_EQ(run({"--check", "--chrome", missing, "--port", std::to_string(test::free_port())}), 1);
  const std::vector<std::string> lines = lines_of(test::read_file(out()));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "[1/4] 查找本机 Chrome ...");
  EXPECT_EQ(lines[lines.size() - 2], "  [X] 未找到 Chrome，请用 --chrome 指定 chrome.exe 路径");
}

// Waits until the program's output shows `text`, at most `seconds`.
bool output_shows(const fs::path& out, const std::string& text, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (test::read_file(out).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Sends Ctrl+C to the program and returns its status and how long it took to end.
std::pair<int, double> interrupt(test::ConsoleProcess& program) {
  const auto pressed = Clock::now();
  program.send(SIGINT);
  const int status = program.finish();
  return {status, std::chrono::duration<double>(Clock::now() - pressed).count()};
}

TEST_F(ConsoleRun, CtrlCDuringTheHarvestLoginWaitEndsWithStatus130) {
  // The store page sends the visitor to the seller login, which never moves
  // on: the harvest waits up to 10 minutes for a login.
  const std::string filler = "<p>" + std::string(2500, 'x') + "</p>";
  test::HttpServer site([&](const test::HttpRequest& req) {
    test::HttpResponse r;
    if (req.path == "/store/7") {
      r.status = 302;
      r.headers.emplace_back("Location", "/user/seller/login");
      return r;
    }
    r.body = "<html><body><form>account</form>" + filler + "</body></html>";
    return r;
  });
  const auto program = start({"--headless", "--chrome", kWrapper, "--port", std::to_string(test::free_port()),
                              "--store", site.url("/store/7")},
                             {"STOREGLEAN_SELLER_LOGIN_URL=" + site.url("/user/seller/login")});
  ASSERT_TRUE(output_shows(out(), "  最多等 10 分钟。", 60)) << test::read_file(out()) << test::read_file(err());
  std::this_thread::sleep_for(700ms);  // inside the wait for the page to leave the login page

  const auto [status, took] = interrupt(*program);
  EXPECT_EQ(status, 130) << test::read_file(out()) << test::read_file(err());
  EXPECT_LT(took, 5.0) << "the 10-minute wait must notice Ctrl+C at once";
  EXPECT_THAT(test::read_file(out()), HasSubstr("\n⚠ 已中断。进度已写入数据库，重跑会自动续采。\n"));
}

TEST_F(ConsoleRun, CtrlCDuringAWaitEndsWithStatus130) {
  // A "browser" that starts and never opens its port: the self-check waits up
  // to 40 s for it.
  const fs::path fake = home() / "fake-chrome";
  std::ofstream(fake) << "#!/bin/sh\nexit 0\n";
  fs::permissions(fake, fs::perms::owner_all);
  const auto program = start({"--check", "--chrome", fake.string(), "--port", std::to_string(test::free_port())});
  ASSERT_TRUE(output_shows(out(), "[2/4]", 20)) << test::read_file(out());
  std::this_thread::sleep_for(700ms);  // well inside the wait for the port

  const auto [status, took] = interrupt(*program);
  EXPECT_EQ(status, 130) << test::read_file(out()) << test::read_file(err());
  EXPECT_LT(took, 3.0) << "the 40 s wait must notice Ctrl+C at once";
  EXPECT_THAT(test::read_file(out()), Not(HasSubstr("[3/4]")));
}

}  // namespace
}  // namespace sg::cli
