/*
 * Holds the crawling thread at a blocked page until a person answers, the run is stopped or the
 * time runs out. on_block() waits on a condition variable, while resolve(), give_up() and abort()
 * set a flag under the shared mutex from another thread and wake it. The caller gets a retry after
 * an answer or a timeout, a quit after giving up, and StopRequested after a stop.
 */
#include "core/page/waiting_block_handler.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <spdlog/spdlog.h>

#include "core/base/clock.h"
#include "core/base/logging.h"
#include "core/base/utils.h"
#include "core/page/stop_source.h"

namespace sg::core {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = get_logger("page.block_handler");
  return instance;
}

// The text of the exception being handled; callbacks may throw anything.
std::string current_error() {
  // The bare rethrow recovers the active exception, so call this only inside a catch block; with
  // none active the program terminates.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const UserInterrupt& e) {
    return e.message();
  } catch (...) {
    return "未知错误";
  }
}

double seconds_left(SteadyClock::time_point deadline) {
  return std::chrono::duration<double>(deadline - SteadyClock::now()).count();
}

}  // namespace

// ---- WaitingBlockHandler ----------------------------------------------------------------

WaitingBlockHandler::WaitingBlockHandler(BlockCallback on_block, ClearedCallback on_cleared,
                                         std::shared_ptr<StopFlag> stop, double wait_seconds, double poll)
    : on_block_(std::move(on_block)),
      on_cleared_(std::move(on_cleared)),
      stop_(std::move(stop)),
      wait_seconds_(std::max(1.0, wait_seconds)),
      poll_(std::max(0.05, poll)) {}

BlockAction WaitingBlockHandler::on_block(const std::string& reason, const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++block_count_;
    current_ = {reason, url};
    // An answer to an earlier block does not count for this one.
    resolved_ = gave_up_ = aborted_ = false;
  }
  // Called without the mutex, so the callback may itself call resolve() or give_up(); the flag it
  // sets is seen by the first wait below.
  if (on_block_) {
    try {
      on_block_(reason, url);
    } catch (...) {
      logger()->warn("拦截通知回调失败：{}", current_error());
    }
  }

  // Counted from here, so time spent in the callback does not shorten the person's wait.
  const auto deadline = deadline_after(wait_seconds_);
  while (true) {
    bool resolved = false, gave_up = false, aborted = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Setting stop_ alone does not wake the condition variable, so the wait lasts at most poll_.
      // With poll_ 0.5 and 0.2 s left, the slice is 0.2.
      const double slice = std::clamp(seconds_left(deadline), 0.0, poll_);
      answered_.wait_for(lock, to_duration(slice), [this] { return resolved_ || gave_up_ || aborted_; });
      // Copied under the lock so that the logging and on_cleared_ below run without it. If several
      // are set, abort wins, then resolve, then giving up.
      resolved = resolved_, gave_up = gave_up_, aborted = aborted_;
    }
    // A stop is the person's own act, not the block's: the wait ends as
    // every wait of the run does when it is stopped.
    if (aborted) {
      logger()->warn("等待人工处理期间收到停止信号，终止整轮");
      throw StopRequested();
    }
    if (resolved) {
      logger()->info("人工处理完成，重试当前页（{}）", reason);
      if (on_cleared_) {
        try {
          on_cleared_();
        } catch (...) {
          logger()->warn("拦截解除回调失败：{}", current_error());
        }
      }
      return BlockAction::kRetry;
    }
    if (gave_up) {
      logger()->warn("用户放弃等待，跳过当前店铺（{}）", reason);
      return BlockAction::kQuit;
    }
    if (stop_ && stop_->is_set()) {
      logger()->warn("等待人工处理期间收到停止信号，终止整轮");
      throw StopRequested();
    }
    // Tested last, so an answer arriving in the final slice still beats the timeout.
    if (seconds_left(deadline) <= 0) {
      logger()->info("等待人工处理超时（{:.0f}s），重新检测页面", wait_seconds_);
      return BlockAction::kRetry;
    }
  }
}

// Both arguments are ignored: the answer goes to whichever block is waiting.
void WaitingBlockHandler::resolve(const std::string&, const std::string&) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    resolved_ = true;
  }
  answered_.notify_all();
}

void WaitingBlockHandler::give_up() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    gave_up_ = true;
  }
  answered_.notify_all();
}

void WaitingBlockHandler::abort() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    aborted_ = true;
  }
  answered_.notify_all();
  // on_block() clears aborted_ for each new block but leaves stop_ alone, so the stop outlasts
  // this wait.
  if (stop_) stop_->set();
}

std::string WaitingBlockHandler::describe() const {
  std::lock_guard<std::mutex> lock(mu_);
  return "WaitingBlockHandler(blocks=" + std::to_string(block_count_) + ", reason='" + current_.first + "', url='" +
         current_.second + "')";
}

int WaitingBlockHandler::block_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return block_count_;
}

// Still gives the latest block after its wait has ended.
std::pair<std::string, std::string> WaitingBlockHandler::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

}  // namespace sg::core
