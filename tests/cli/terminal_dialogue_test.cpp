// The console dialogue at a block under a real pseudo-terminal: the child
// process has the terminal as its standard input and output, as a person at
// the console has. Enter retries, "q" gives up, end of input falls back to the
// unattended policy, and Ctrl+C typed at the prompt interrupts.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/terminal_dialogue.h"
#include "core/page/anti_bot.h"
#include "core/page/block_hooks.h"

namespace sg::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

enum Outcome { kRetry = 10, kGaveUp = 11, kAborted = 12, kOther = 13 };

struct Dialogue {
  int outcome = -1;
  std::string screen;  // everything the terminal showed, "\r" removed
};

// Reads what the child wrote until `until` appears (or, with an empty text,
// until the terminal closes), at most `seconds`.
void read_screen(int master, std::string& screen, const std::string& until, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (!until.empty() && screen.find(until) != std::string::npos) return;
    pollfd pfd{master, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return;  // EIO: the child closed the terminal
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') screen.push_back(buf[i]);
    }
  }
}

// Runs the "ask" dialogue in a child on a fresh terminal and types `keys` once
// the prompt shows.
Dialogue run_dialogue(const std::string& keys) {
  std::fflush(stdout);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    install_interrupt_handler();
    int outcome = kOther;
    try {
      terminal_wait("滑块验证", "https://shop.example/store/1", core::BlockPolicy::kAsk, 0);
      outcome = kRetry;
    } catch (const core::UserInterrupt& e) {
      std::printf("<<%s>>\n", e.what());
      outcome = kGaveUp;
    } catch (const core::BlockAbort&) {
      outcome = kAborted;
    } catch (...) {}
    std::fflush(stdout);
    ::_exit(outcome);
  }
  Dialogue d;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return d;
  }
  read_screen(master, d.screen, "  >>> ", 10);
  EXPECT_THAT(d.screen, HasSubstr("  >>> ")) << "no prompt";
  EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  read_screen(master, d.screen, "", 10);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  d.outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return d;
}

const std::string kRule(68, '=');

TEST(TerminalDialogue, PromptAndEnterRetries) {
  const Dialogue d = run_dialogue("\n");
  EXPECT_EQ(d.outcome, kRetry) << d.screen;
  EXPECT_THAT(d.screen, HasSubstr("\n" + kRule +
                                  "\n  ⚠ 检测到反爬拦截：滑块验证"
                                  "\n  当前页面：https://shop.example/store/1"
                                  "\n  请在已打开的 Chrome 窗口中手动完成验证（滑块 / 验证码 / 登录）。"
                                  "\n  处理完成后回到本终端，按回车继续采集。"
                                  "\n  （直接回车 = 重试当前页；输入 q 回车 = 放弃）\n" +
                                  kRule + "\n  >>> "));
  EXPECT_THAT(d.screen, Not(HasSubstr("无人值守")));

  // Any answer other than q retries as well.
  EXPECT_EQ(run_dialogue("done\n").outcome, kRetry);
}

TEST(TerminalDialogue, QGivesUp) {
  const Dialogue d = run_dialogue("  Q \n");  // trimmed, any letter case
  EXPECT_EQ(d.outcome, kGaveUp) << d.screen;
  EXPECT_THAT(d.screen, HasSubstr("<<用户选择放弃（原因：滑块验证）>>"));
}

TEST(TerminalDialogue, EndOfInputFallsBackToTheUnattendedPolicy) {
  const Dialogue d = run_dialogue("\x04");  // Ctrl+D at the start of a line
  EXPECT_EQ(d.outcome, kAborted) << d.screen;
  EXPECT_THAT(d.screen, HasSubstr("\n  终端无输入，转入无人值守策略。"
                                  "\n  无人值守模式（--on-block abort）：终止整轮采集。"
                                  "\n  原因：继续翻页会带着风控持续请求，可能连累账号与 IP。"
                                  "\n  处理建议：人工在浏览器里过掉验证后，重新运行即可断点续采。\n" +
                                  kRule + "\n"));
}

TEST(TerminalDialogue, CtrlCAtThePromptInterrupts) {
  // The terminal turns Ctrl+C into a real SIGINT for the child.
  const Dialogue d = run_dialogue("\x03");
  EXPECT_EQ(d.outcome, kGaveUp) << d.screen;
  EXPECT_THAT(d.screen, Not(HasSubstr("无人值守")));
}

}  // namespace
}  // namespace sg::cli
