#include "core/hooks.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/anti_bot.h"

namespace sg::core {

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
  if (timeout < 0) timeout = 0;
  if (poll < 0.01) poll = 0.01;
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                     std::chrono::duration<double>(timeout));
  std::unique_lock<std::mutex> lock(mu_);
  while (!flag_) {
    auto now = clock::now();
    if (now >= deadline) return false;
    auto slice = std::min<clock::duration>(
        deadline - now,
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(poll)));
    cv_.wait_for(lock, slice);
  }
  return true;
}

// ---- TerminalBlockHandler ---------------------------------------------------------

std::string TerminalBlockHandler::on_block(const std::string& reason, const std::string& url) {
  terminal_wait(reason, url, policy, wait_seconds);
  return std::string(BLOCK_ACTION_RETRY);
}

void TerminalBlockHandler::resolve(const std::string&, const std::string&) {
  std::fputs("  验证已通过，继续采集。\n", stdout);
  std::fflush(stdout);
}

// ---- Ctrl+C ----------------------------------------------------------------------------

namespace {
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_sigint(int) { g_interrupted = 1; }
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

bool interrupt_requested() { return g_interrupted != 0; }
void request_interrupt() { g_interrupted = 1; }
void clear_interrupt() { g_interrupted = 0; }

void check_interrupt() {
  if (interrupt_requested()) throw UserInterrupt("KeyboardInterrupt");
}

void interruptible_sleep(double seconds) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                     std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  check_interrupt();
  while (clock::now() < deadline) {
    auto left = deadline - clock::now();
    std::this_thread::sleep_for(std::min<clock::duration>(left, std::chrono::milliseconds(250)));
    check_interrupt();
  }
}

}  // namespace sg::core
