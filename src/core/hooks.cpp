/*
 * Keeps the process-wide state through which a run asks a person for help or learns that it should
 * stop. The handler slot is guarded by a mutex, and StopFlag pairs a flag with a condition
 * variable that wakes its waiters. Ctrl+C takes a separate path: the signal handler only raises an
 * atomic flag, and UserInterrupt is thrown later by the next thread to reach check_interrupt,
 * directly or through interruptible_sleep.
 */
#include "core/hooks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/anti_bot.h"

namespace sg::core {

namespace {
// Longer waits are cut to this, so that converting them to clock ticks cannot
// overflow ("forever" in practice: about three years).
constexpr double kLongestWait = 1e8;
}  // namespace

UserInterrupt user_gave_up(std::string_view reason) {
  return UserInterrupt("用户选择放弃（原因：" + std::string(reason) + "）");
}

// ---- Handler registry ---------------------------------------------------------------

namespace {
std::mutex g_handler_mu;
std::shared_ptr<BlockHandler> g_handler;
}  // namespace

std::shared_ptr<BlockHandler> set_block_handler(std::shared_ptr<BlockHandler> handler) {
  std::lock_guard<std::mutex> lock(g_handler_mu);
  // After the swap the parameter holds the previous handler, which leaves as the return value. If
  // the caller drops it, its destructor runs after the lock is released.
  std::swap(g_handler, handler);
  return handler;
}

std::shared_ptr<BlockHandler> get_block_handler() {
  std::lock_guard<std::mutex> lock(g_handler_mu);
  return g_handler;
}

void clear_block_handler() { set_block_handler(nullptr); }

// ---- StopFlag ------------------------------------------------------------------------

void StopFlag::set() {
  {
    // Changing the flag under the mutex keeps wait() from missing the wake-up between its test of
    // flag_ and its sleep on cv_.
    std::lock_guard<std::mutex> lock(mu_);
    flag_ = true;
  }
  cv_.notify_all();
}

void StopFlag::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  flag_ = false;
}

bool StopFlag::is_set() const { return flag_.load(); }

bool StopFlag::wait(double timeout, double poll) const {
  using clock = std::chrono::steady_clock;
  if (is_set()) return true;
  // NaN is replaced first because std::clamp would pass it through to the tick conversion, where
  // it has no valid result.
  timeout = std::clamp(std::isnan(timeout) ? 0.0 : timeout, 0.0, kLongestWait);
  poll = std::clamp(std::isnan(poll) ? 0.0 : poll, 0.01, kLongestWait);
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                     std::chrono::duration<double>(timeout));
  std::unique_lock<std::mutex> lock(mu_);
  while (!flag_) {
    auto now = clock::now();
    if (now >= deadline) return false;
    // The last slice is cut to the time left: with timeout 0.5 and poll 0.2 the waits are 0.2, 0.2
    // and 0.1 seconds, barring early wake-ups.
    auto slice = std::min<clock::duration>(
        deadline - now,
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(poll)));
    cv_.wait_for(lock, slice);
  }
  return true;
}

bool stop_requested(const std::function<bool()>& stop_flag) {
  if (!stop_flag) return false;
  try {
    return stop_flag();
  } catch (const UserInterrupt&) {
    throw;  // a person's decision is never a broken flag
  } catch (...) {
    return false;
  }
}

// ---- TerminalBlockHandler ---------------------------------------------------------

std::string TerminalBlockHandler::on_block(const std::string& reason, const std::string& url) {
  // A normal return is always answered with a retry, so any other outcome has to leave
  // terminal_wait as an exception.
  terminal_wait(reason, url, policy, wait_seconds);
  return std::string(BLOCK_ACTION_RETRY);
}

void TerminalBlockHandler::resolve(const std::string&, const std::string&) {
  std::fputs("  验证已通过，继续采集。\n", stdout);
  std::fflush(stdout);
}

// ---- Ctrl+C ----------------------------------------------------------------------------

namespace {
// Written by the signal handler, so it must be lock-free.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_sigint(int) { g_interrupted.store(true); }
}  // namespace

void install_interrupt_handler() {
#if defined(_WIN32)
  std::signal(SIGINT, on_sigint);
#else
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns so that it can notice
  sigaction(SIGINT, &sa, nullptr);
#endif
}

bool interrupt_requested() { return g_interrupted.load(); }
void request_interrupt() { g_interrupted.store(true); }
void clear_interrupt() { g_interrupted.store(false); }

void check_interrupt() {
  // exchange reads and clears in one step, so when several threads check at once, one request
  // makes only one of them throw.
  if (g_interrupted.exchange(false)) throw UserInterrupt("已按 Ctrl+C 中断");
}

void interruptible_sleep(double seconds) {
  using clock = std::chrono::steady_clock;
  // Checked before the duration, so a pending interrupt is raised even by a sleep of 0 seconds.
  check_interrupt();
  // Written as a negation so that NaN, which fails every comparison, returns here too.
  if (!(seconds > 0)) return;
  seconds = std::min(seconds, kLongestWait);
  const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(seconds));
  const auto slice = std::chrono::duration_cast<clock::duration>(
      std::chrono::duration<double>(INTERRUPT_POLL_SECONDS));
  // Each slice is measured against the fixed deadline, so oversleeping in one shortens what
  // remains instead of adding up.
  for (auto now = clock::now(); now < deadline; now = clock::now()) {
    std::this_thread::sleep_for(std::min<clock::duration>(deadline - now, slice));
    check_interrupt();
  }
}

}  // namespace sg::core
