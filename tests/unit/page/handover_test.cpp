// Handing a blocked page to a person: the handler registry, the stop flag, the
// user interrupt and Ctrl+C, and the console dialogue without a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/page/anti_bot.h"
#include "core/page/hooks.h"
#include "core/base/text.h"

namespace sg::core {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines = text::split(s, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A handler that answers a fixed action and remembers what it was asked.
class ScriptedHandler : public BlockHandler {
 public:
  explicit ScriptedHandler(std::string action) : action_(std::move(action)) {}
  std::string on_block(const std::string& reason, const std::string& url) override {
    asked.push_back(reason + " @ " + url);
    return action_;
  }
  void resolve(const std::string&, const std::string&) override { ++resolved; }

  std::vector<std::string> asked;
  int resolved = 0;

 private:
  std::string action_;
};

// Leaves the registry and the interrupt flag as a test found them.
class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_block_handler();
    clear_interrupt();
  }
  void TearDown() override {
    clear_block_handler();
    clear_interrupt();
  }
};

// Standard input replaced by /dev/null for the scope: no person can answer.
class NoTerminal {
 public:
  NoTerminal() : saved_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  ~NoTerminal() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

const std::vector<std::string> kAbortLines = {
    "  无人值守模式（--on-block abort）：终止整轮采集。",
    "  原因：继续翻页会带着风控持续请求，可能连累账号与 IP。",
    "  处理建议：人工在浏览器里过掉验证后，重新运行即可断点续采。",
    std::string(68, '='),
};

TEST_F(Handover, RegistryReturnsThePreviousHandler) {
  EXPECT_EQ(get_block_handler(), nullptr);
  auto first = std::make_shared<ScriptedHandler>("retry");
  auto second = std::make_shared<ScriptedHandler>("abort");
  EXPECT_EQ(set_block_handler(first), nullptr);
  EXPECT_EQ(set_block_handler(second), first);
  EXPECT_EQ(get_block_handler(), second);
  // Setting none hands back the active one and restores the console behaviour.
  EXPECT_EQ(set_block_handler(nullptr), second);
  EXPECT_EQ(get_block_handler(), nullptr);
  set_block_handler(first);
  clear_block_handler();
  EXPECT_EQ(get_block_handler(), nullptr);
}

TEST_F(Handover, HandlerAnswersDecide) {
  const std::string reason = "滑块验证 | 来源=正文强信号";
  const std::string url = "https://shop.example/store/1";

  auto retry = std::make_shared<ScriptedHandler>("retry");
  set_block_handler(retry);
  EXPECT_NO_THROW(wait_for_human(reason, url));
  EXPECT_EQ(retry->asked, std::vector<std::string>{reason + " @ " + url});

  set_block_handler(std::make_shared<ScriptedHandler>("quit"));
  try {
    wait_for_human(reason, url);
    ADD_FAILURE() << "quit must raise the user interrupt";
  } catch (const UserInterrupt& e) {
    EXPECT_EQ(e.message(), "用户选择放弃（原因：" + reason + "）");
  }

  // "abort" and every text that is no action end the whole run.
  for (const char* answer : {"abort", "", "RETRY", "skip"}) {
    set_block_handler(std::make_shared<ScriptedHandler>(answer));
    try {
      wait_for_human(reason, url, "wait", 0);  // the console policy plays no part
      ADD_FAILURE() << "answer '" << answer << "' must abort";
    } catch (const BlockAbort& e) {
      EXPECT_EQ(e.reason(), reason);
      EXPECT_EQ(e.url(), url);
    }
  }
}

TEST_F(Handover, WithoutHandlerTheConsolePolicyApplies) {
  NoTerminal no_terminal;
  for (const char* policy : {"abort", "ask", "bogus"}) {
    CaptureStdout();
    EXPECT_THROW(wait_for_human("captcha", "https://x.example/p", policy, 0), BlockAbort) << policy;
    const std::vector<std::string> lines = lines_of(GetCapturedStdout());
    ASSERT_EQ(lines.size(), 8u) << policy;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(68, '='));
    EXPECT_EQ(lines[2], "  ⚠ 检测到反爬拦截：captcha");
    EXPECT_EQ(lines[3], "  当前页面：https://x.example/p");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), kAbortLines) << policy;
  }
}

TEST_F(Handover, WaitPolicySleepsWithProgressAndRetries) {
  CaptureStdout();
  terminal_wait("滑块验证", "", "wait", 0.3);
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
  request_interrupt();
  CaptureStdout();
  EXPECT_THROW(terminal_wait("r", "", "wait", 119.6), UserInterrupt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("\n  脚本会每轮等 120s 后自动重新检查，\n"));
}

TEST_F(Handover, SleepWithProgressPrintsAfterEverySlice) {
  CaptureStdout();
  sleep_with_progress(0);
  sleep_with_progress(-5);
  EXPECT_EQ(GetCapturedStdout(), "");

  CaptureStdout();
  sleep_with_progress(0.2, 0.075);  // 0.075 + 0.075 + 0.05
  EXPECT_EQ(GetCapturedStdout(), "  ...等待中\n  ...等待中\n  ...等待中\n");
}

TEST_F(Handover, TerminalHandlerRetriesOrLetsTheWaitRaise) {
  NoTerminal no_terminal;
  TerminalBlockHandler defaults;
  EXPECT_EQ(defaults.policy, "abort");
  EXPECT_EQ(defaults.wait_seconds, 120.0);

  CaptureStdout();
  TerminalBlockHandler waiting("wait", 0.01);
  EXPECT_EQ(waiting.on_block("r", "u"), "retry");
  EXPECT_THROW(TerminalBlockHandler("ask", 0).on_block("r", "u"), BlockAbort);
  GetCapturedStdout();

  CaptureStdout();
  waiting.resolve("r", "u");
  EXPECT_EQ(GetCapturedStdout(), "  验证已通过，继续采集。\n");

  // Registered, it behaves exactly as the console does.
  set_block_handler(std::make_shared<TerminalBlockHandler>("abort", 0));
  CaptureStdout();
  EXPECT_THROW(wait_for_human("r", "u", "wait", 0), BlockAbort);
  GetCapturedStdout();
}

TEST_F(Handover, StopFlagWaits) {
  StopFlag flag;
  EXPECT_FALSE(flag.is_set());
  EXPECT_FALSE(flag());
  EXPECT_FALSE(static_cast<bool>(flag));

  auto start = Clock::now();
  EXPECT_FALSE(flag.wait(0));
  EXPECT_FALSE(flag.wait(-3));
  EXPECT_FALSE(flag.wait(0.05, 0));  // poll raised to 0.01, never beyond the deadline
  EXPECT_LT(seconds_since(start), 1.0);

  flag.set();
  flag.set();
  EXPECT_TRUE(flag.is_set() && flag() && static_cast<bool>(flag));
  start = Clock::now();
  EXPECT_TRUE(flag.wait(0));
  EXPECT_TRUE(flag.wait(1e12));
  EXPECT_LT(seconds_since(start), 1.0);

  flag.clear();
  EXPECT_FALSE(flag.is_set());

  // Set from another thread, a long wait returns well before its timeout.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flag.set();
  });
  start = Clock::now();
  EXPECT_TRUE(flag.wait(10));
  EXPECT_LT(seconds_since(start), 5.0);
  setter.join();
}

TEST_F(Handover, StopRequestedToleratesBrokenFlags) {
  EXPECT_FALSE(stop_requested(nullptr));
  EXPECT_FALSE(stop_requested([]() -> bool { throw std::runtime_error("broken"); }));
  EXPECT_FALSE(stop_requested([]() -> bool { throw 42; }));
  EXPECT_TRUE(stop_requested([] { return true; }));

  auto flag = std::make_shared<StopFlag>();
  std::function<bool()> stop_flag = [flag] { return (*flag)(); };
  EXPECT_FALSE(stop_requested(stop_flag));
  flag->set();
  EXPECT_TRUE(stop_requested(stop_flag));
}

TEST_F(Handover, UserInterruptIsNoError) {
  // Code that handles "any error" must not swallow a person's decision.
  static_assert(!std::is_base_of_v<std::exception, UserInterrupt>);
  EXPECT_EQ(user_gave_up("captcha").message(), "用户选择放弃（原因：captcha）");
  EXPECT_STREQ(user_gave_up("x").what(), "用户选择放弃（原因：x）");
}

TEST_F(Handover, CtrlCInterruptsOnceAndEveryWaitNoticesIt) {
  install_interrupt_handler();
  ASSERT_EQ(std::raise(SIGINT), 0);  // the handler only sets the flag
  EXPECT_TRUE(interrupt_requested());
  EXPECT_THROW(check_interrupt(), UserInterrupt);
  EXPECT_FALSE(interrupt_requested()) << "one Ctrl+C interrupts once";
  EXPECT_NO_THROW(check_interrupt());
  EXPECT_NO_THROW(interruptible_sleep(0.01));

  request_interrupt();
  EXPECT_THROW(interruptible_sleep(0), UserInterrupt) << "looked at before sleeping";

  // Long waits of the console notice a Ctrl+C pressed meanwhile.
  struct Wait {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Wait> waits = {
      {"interruptible_sleep", [] { interruptible_sleep(30); }},
      {"sleep_with_progress", [] { sleep_with_progress(30); }},
      {"terminal_wait wait", [] { terminal_wait("r", "", "wait", 30); }},
  };
  for (const Wait& wait : waits) {
    std::thread presser([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::raise(SIGINT);
    });
    CaptureStdout();
    const auto start = Clock::now();
    EXPECT_THROW(wait.run(), UserInterrupt) << wait.name;
    const double took = seconds_since(start);
    GetCapturedStdout();
    presser.join();
    EXPECT_LT(took, 5.0) << wait.name << " must notice Ctrl+C long before its 30 s";
  }
}

}  // namespace
}  // namespace sg::core
