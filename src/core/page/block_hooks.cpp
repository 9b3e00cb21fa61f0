/*
 * Implements the handler slot, StopFlag and the interrupt flag for the page code. wait_for_human
 * fetches the handler through get_block_handler at each block and calls it with the slot's lock
 * already released. Stop requests are polled or waited for as a bool, while an interrupt surfaces
 * as a UserInterrupt thrown from check_interrupt.
 */
#include "core/page/block_hooks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/page/stop_source.h"
#include "core/base/clock.h"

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
  // Returns a shared copy, so a handler replaced during its on_block call lives until that caller
  // lets go.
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
  if (is_set()) return true;
  const auto deadline = deadline_after(timeout);
  // The floor of 0.01 seconds keeps a zero, negative or NaN poll from turning the loop into a busy
  // spin.
  const auto poll_slice = to_duration(std::max(0.01, std::isnan(poll) ? 0.0 : poll));
  std::unique_lock<std::mutex> lock(mu_);
  while (!flag_) {
    const auto now = SteadyClock::now();
    if (now >= deadline) return false;
    // Releases mu_ while asleep, so set() can get in; an early or spurious wake-up just runs the
    // loop's tests again.
    cv_.wait_for(lock, std::min<SteadyClock::duration>(deadline - now, poll_slice));
  }
  return true;
}

bool stop_requested(const std::function<bool()>& stop_flag) {
  if (!stop_flag) return false;
  try {
    // An exception from the callable counts as no stop, except UserInterrupt, whose clause must
    // stand before the catch-all to be reached.
    return stop_flag();
  } catch (const UserInterrupt&) {
    throw;  // a person's decision is never a broken flag
  } catch (...) {
    return false;
  }
}

// ---- The user's interrupt ------------------------------------------------------------

namespace {
// Written from a signal handler, so it must be lock-free.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

bool interrupt_requested() { return g_interrupted.load(); }
void request_interrupt() { g_interrupted.store(true); }
void clear_interrupt() { g_interrupted.store(false); }

void check_interrupt() {
  if (g_interrupted.exchange(false)) throw UserInterrupt("已按 Ctrl+C 中断");
}

void interruptible_sleep(double seconds) { StopSource().sleep(seconds); }

}  // namespace sg::core
