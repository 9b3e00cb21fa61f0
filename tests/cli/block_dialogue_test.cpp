// The console's dialogue at a block without a terminal (standard input
// replaced), its visible waits, its block handler, and Ctrl+C through the
// console's SIGINT handler.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/terminal_dialogue.h"
#include "core/base/text.h"
#include "core/page/anti_bot.h"
#include "core/page/block_hooks.h"

namespace sg::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;

// Text that ends with a line break splits into one extra empty element, which is dropped so that
// the size is the number of lines. Blank lines elsewhere stay.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines = core::text::split(s, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Standard input replaced by /dev/null for the scope: no person can answer.
class NoTerminal {
 public:
#ifdef _WIN32
  NoTerminal() : saved_(::_dup(0)) {
    const int null = ::_open("NUL", _O_RDONLY);
    ::_dup2(null, 0);
    ::_close(null);
  }
  ~NoTerminal() {
    ::_dup2(saved_, 0);
    ::_close(saved_);
  }
#else
  // The duplicate keeps the real standard input open while descriptor 0 points elsewhere; without
  // it the destructor would have nothing to restore.
  NoTerminal() : saved_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // Runs on each way out of the scope, including an early return from ASSERT or an exception, so
  // later tests get their standard input back.
  ~NoTerminal() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
#endif

 private:
  int saved_;
};

const std::vector<std::string> kAbortLines = {
    "  无人值守模式（--on-block abort）：终止整轮采集。",
    "  原因：继续翻页会带着风控持续请求，可能连累账号与 IP。",
    "  处理建议：人工在浏览器里过掉验证后，重新运行即可断点续采。",
    std::string(68, '='),
};

// Leaves the registry and the interrupt flag as a test found them.
class BlockDialogue : public ::testing::Test {
 protected:
  // The handler registry and the interrupt flag outlive a single test, so a leftover request would
  // end the next test's first wait at once.
  void SetUp() override {
    core::clear_block_handler();
    core::clear_interrupt();
  }
  void TearDown() override {
    core::clear_block_handler();
    core::clear_interrupt();
  }
};

// kAsk has nobody to ask here and ends as kAbort does, with BlockAbort and the same lines.
TEST_F(BlockDialogue, UnattendedPoliciesEndTheRunWithTheirLines) {
  NoTerminal no_terminal;
  for (core::BlockPolicy policy : {core::BlockPolicy::kAbort, core::BlockPolicy::kAsk}) {
    CaptureStdout();
    EXPECT_THROW(terminal_wait("captcha", "https://x.example/p", policy, 0), core::BlockAbort) << core::to_text(policy);
    const std::vector<std::string> lines = lines_of(GetCapturedStdout());
    ASSERT_EQ(lines.size(), 8u) << core::to_text(policy);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(68, '='));
    EXPECT_EQ(lines[2], "  ⚠ 检测到反爬拦截：captcha");
    EXPECT_EQ(lines[3], "  当前页面：https://x.example/p");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), kAbortLines) << core::to_text(policy);
  }
}

// kWait returns normally once its time is over, so the caller can check the page again. The time
// shown is rounded and not cut off: 0.3 appears as "0s" and 119.6 as "120s".
TEST_F(BlockDialogue, WaitPolicySleepsWithProgressAndRetries) {
  CaptureStdout();
  terminal_wait("滑块验证", "", core::BlockPolicy::kWait, 0.3);
  const std::vector<std::string> lines = lines_of(GetCapturedStdout());
  const std::vector<std::string> expected = {
      "",
      std::string(68, '='),
      "  ⚠ 检测到反爬拦截：滑块验证",  // no page line for an empty URL
      "  >>> 请在弹出的 Chrome 窗口里完成滑动验证 <<<",
      "  脚本会每轮等 0s 后自动重新检查，",
      "  验证一通过就自动继续采集，不用管这个黑窗口。",
      "  （想立即终止请按 Ctrl+C）",
      std::string(68, '='),
      "  ...等待中",
  };
  EXPECT_EQ(lines, expected);

  // The wait time is shown in whole seconds; an interrupt ends the wait.
  core::request_interrupt();
  CaptureStdout();
  // The request was made before the call, so the wait of nearly two minutes ends at once; the
  // heading is printed first and can still be checked.
  EXPECT_THROW(terminal_wait("r", "", core::BlockPolicy::kWait, 119.6), core::UserInterrupt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("\n  脚本会每轮等 120s 后自动重新检查，\n"));
}

// A line follows each slice, the shortened last one included, so 0.2 s in slices of 0.075 s prints
// three. Zero or negative time prints nothing.
TEST_F(BlockDialogue, SleepWithProgressPrintsAfterEverySlice) {
  CaptureStdout();
  sleep_with_progress(0);
  sleep_with_progress(-5);
  EXPECT_EQ(GetCapturedStdout(), "");

  CaptureStdout();
  sleep_with_progress(0.2, 0.075);  // 0.075 + 0.075 + 0.05
  EXPECT_EQ(GetCapturedStdout(), "  ...等待中\n  ...等待中\n  ...等待中\n");
}

TEST_F(BlockDialogue, TerminalHandlerRetriesOrLetsTheWaitRaise) {
  NoTerminal no_terminal;
  TerminalBlockHandler defaults;
  EXPECT_EQ(defaults.policy, core::BlockPolicy::kAbort);
  EXPECT_EQ(defaults.wait_seconds, 120.0);

  CaptureStdout();
  TerminalBlockHandler waiting(core::BlockPolicy::kWait, 0.01);
  EXPECT_EQ(waiting.on_block("r", "u"), core::BlockAction::kRetry);
  EXPECT_THROW(TerminalBlockHandler(core::BlockPolicy::kAsk, 0).on_block("r", "u"), core::BlockAbort);
  // GoogleTest allows one capture of standard output at a time, so this one must end before the
  // next starts, even though its text is not needed.
  GetCapturedStdout();

  CaptureStdout();
  waiting.resolve("r", "u");
  EXPECT_EQ(GetCapturedStdout(), "  验证已通过，继续采集。\n");

  // Registered, it behaves exactly as the console does.
  core::set_block_handler(std::make_shared<TerminalBlockHandler>(core::BlockPolicy::kAbort, 0));
  CaptureStdout();
  EXPECT_THROW(core::wait_for_human("r", "u"), core::BlockAbort);
  GetCapturedStdout();
}

// The handler is installed once and the signal raised four times, once directly and three times by
// the loop, so it must stay installed after a signal.
TEST_F(BlockDialogue, CtrlCInterruptsOnceAndEveryConsoleWaitNoticesIt) {
  install_interrupt_handler();
  ASSERT_EQ(std::raise(SIGINT), 0);  // the handler only sets the flag
  EXPECT_TRUE(core::interrupt_requested());
  EXPECT_THROW(core::check_interrupt(), core::UserInterrupt);
  EXPECT_FALSE(core::interrupt_requested()) << "one Ctrl+C interrupts once";

  // Long waits of the console notice a Ctrl+C pressed meanwhile.
  struct Wait {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Wait> waits = {
      {"interruptible_sleep", [] { core::interruptible_sleep(30); }},
      {"sleep_with_progress", [] { sleep_with_progress(30); }},
      {"terminal_wait wait", [] { terminal_wait("r", "", core::BlockPolicy::kWait, 30); }},
  };
  for (const Wait& wait : waits) {
    // The signal comes from a second thread 200 ms in, while this one is inside the wait.
    std::thread presser([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::raise(SIGINT);
    });
    CaptureStdout();
    const auto start = Clock::now();
    EXPECT_THROW(wait.run(), core::UserInterrupt) << wait.name;
    const auto took = Clock::now() - start;
    GetCapturedStdout();
    // A std::thread still joinable at destruction ends the program, so it is joined before the
    // scope closes.
    presser.join();
    EXPECT_LT(took, std::chrono::seconds(5)) << wait.name << " must notice Ctrl+C long before its 30 s";
  }
}

}  // namespace
}  // namespace sg::cli
