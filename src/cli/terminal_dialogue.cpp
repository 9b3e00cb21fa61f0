#include "cli/terminal_dialogue.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

#include <atomic>

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <iostream>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "core/base/text.h"
#include "core/page/anti_bot.h"

namespace sg::cli {

using core::check_interrupt;
using core::interruptible_sleep;
using core::user_gave_up;
namespace text = core::text;

namespace {

constexpr int kCtrlCStatus = 130;
constexpr int kTermStatus = 143;
constexpr int kHangupStatus = 129;

// The status of what stopped the program last; written from signal handlers,
// so lock-free.
std::atomic<int> g_stop_status{0};
static_assert(std::atomic<int>::is_always_lock_free);

void stop_with(int status) {
  g_stop_status.store(status);
  core::request_interrupt();
}

extern "C" void on_stop_signal(int signal) {
#if defined(_WIN32)
  std::signal(signal, on_stop_signal);  // Windows puts the default back before each call
#endif
  switch (signal) {
#if !defined(_WIN32)
    case SIGHUP:
      stop_with(kHangupStatus);
      return;
#endif
    case SIGTERM:
      stop_with(kTermStatus);
      return;
    default:
      stop_with(kCtrlCStatus);
      return;
  }
}

#if defined(_WIN32)
// Set once the closing steps are done. Windows ends the process as soon as
// the handler of a close, logoff or shutdown event returns, and anyway after a
// few seconds: the handler (on a thread of its own) waits for this in between.
HANDLE g_work_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
constexpr DWORD kCloseEventWaitMs = 30000;  // longer than any system allows

}  // namespace

bool handle_console_event(unsigned long event) {
  switch (event) {
    case CTRL_BREAK_EVENT:
      // Ctrl+Break stops the run as Ctrl+C does; the process goes on to
      // its closing steps.
      stop_with(kCtrlCStatus);
      return true;
    case CTRL_CLOSE_EVENT:
      stop_with(kHangupStatus);
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop_with(kTermStatus);
      break;
    default:
      return false;  // Ctrl+C reaches the SIGINT handler
  }
  if (g_work_done) WaitForSingleObject(g_work_done, kCloseEventWaitMs);
  return true;
}

namespace {

BOOL WINAPI on_console_event(DWORD event) { return handle_console_event(event) ? TRUE : FALSE; }
#endif

}  // namespace

void install_interrupt_handler() {
#if defined(_WIN32)
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns so that it can notice
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &sa, nullptr);
#endif
}

void ignore_broken_pipe() {
#if !defined(_WIN32)
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

int interrupted_status() {
  const int status = g_stop_status.load();
  return status ? status : kCtrlCStatus;
}

void console_work_done() {
#if defined(_WIN32)
  if (g_work_done) SetEvent(g_work_done);
#endif
}

namespace {

const std::string kRule(68, '=');

// Console lines go out at once: a person is waiting to read them. Control
// characters (of a page address, say) are shown escaped.
void say(std::string_view raw) {
  const std::string line = text::escape_controls(raw, true);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// One line of standard input without its line break; nullopt when the input
// ended before any character (a last line without a break is still a line).
// Looks at the interrupt flag while it waits, so Ctrl+C ends the prompt.
std::optional<std::string> read_console_line() {
  std::string line;
#if defined(_WIN32)
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  check_interrupt();
  if (!got && line.empty()) return std::nullopt;
  return line;
#else
  for (;;) {
    check_interrupt();
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(core::INTERRUPT_POLL_SECONDS * 1000));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input, or a terminal that went away (EIO)
    if (c == '\n') return line;
    line.push_back(c);
  }
  if (line.empty()) return std::nullopt;
  return line;
#endif
}

std::string whole_seconds(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", seconds);
  return buf;
}

}  // namespace

bool is_interactive() {
#if defined(_WIN32)
  // _isatty is true for any character device, the null device included (a
  // run started with "< NUL" or by the task scheduler): only a console has a
  // console mode.
  DWORD mode = 0;
  return _isatty(_fileno(stdin)) != 0 &&
         GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin))), &mode) != 0;
#else
  return ::isatty(STDIN_FILENO) == 1;
#endif
}

void terminal_wait(const std::string& reason, const std::string& url, core::BlockPolicy policy, double wait_seconds) {
  say("");
  say(kRule);
  say("  ⚠ 检测到反爬拦截：" + reason);
  if (!url.empty()) say("  当前页面：" + url);

  if (policy == core::BlockPolicy::kAsk && is_interactive()) {
    say("  请在已打开的 Chrome 窗口中手动完成验证（滑块 / 验证码 / 登录）。");
    say("  处理完成后回到本终端，按回车继续采集。");
    say("  （直接回车 = 重试当前页；输入 q 回车 = 放弃）");
    say(kRule);
    prompt("  >>> ");
    if (const auto answer = read_console_line()) {
      if (text::to_lower_ascii(text::strip(*answer)) == "q") throw user_gave_up(reason);
      return;
    }
    say("");  // the prompt line is still open
    say("  终端无输入，转入无人值守策略。");
  } else if (policy == core::BlockPolicy::kWait) {
    say("  >>> 请在弹出的 Chrome 窗口里完成滑动验证 <<<");
    say("  脚本会每轮等 " + whole_seconds(wait_seconds) + "s 后自动重新检查，");
    say("  验证一通过就自动继续采集，不用管这个黑窗口。");
    say("  （想立即终止请按 Ctrl+C）");
    say(kRule);
    sleep_with_progress(wait_seconds);
    return;
  }

  say("  无人值守模式（--on-block abort）：终止整轮采集。");
  say("  原因：继续翻页会带着风控持续请求，可能连累账号与 IP。");
  say("  处理建议：人工在浏览器里过掉验证后，重新运行即可断点续采。");
  say(kRule);
  throw core::BlockAbort(reason, url);
}

void sleep_with_progress(double seconds, double slice) {
  if (!(seconds > 0)) return;
  if (!(slice > 0)) slice = 15.0;
  double left = seconds;
  while (left > 0) {
    const double step = std::min(slice, left);
    interruptible_sleep(step);
    left -= step;
    say("  ...等待中");
  }
}

core::BlockAction TerminalBlockHandler::on_block(const std::string& reason, const std::string& url) {
  terminal_wait(reason, url, policy, wait_seconds);
  return core::BlockAction::kRetry;
}

void TerminalBlockHandler::resolve(const std::string&, const std::string&) {
  std::fputs("  验证已通过，继续采集。\n", stdout);
  std::fflush(stdout);
}

}  // namespace sg::cli
