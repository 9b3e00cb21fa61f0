// The seam through which a front end takes over the two moments when the
// harvest needs a person: a blocked page (captcha, slider, risk control,
// login) and a request to stop. The engine knows only this module.
//
// Each front end brings its own handler: the console registers its terminal
// dialogue at start, the desktop its dialog for the length of a harvest (the
// harvest run registers HarvestConfig::block_handler). With none registered a
// blocked page ends the run, as the unattended policy does. Stopping travels
// through a StopFlag in the run settings, and on the console through the
// interrupt flag that its Ctrl+C handler sets.
#ifndef SG_CORE_PAGE_BLOCK_HOOKS_H_
#define SG_CORE_PAGE_BLOCK_HOOKS_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/enum_text.h"

namespace sg::core {

// ---- Block actions: the answers of a handler ----------------------------------

// kRetry: look at the page again; kAbort: end the run (BlockAbort); kQuit:
// the person gives up (the user interrupt). Their texts are for log lines.
enum class BlockAction { kRetry, kAbort, kQuit };
inline constexpr std::array<EnumText<BlockAction>, 3> BLOCK_ACTION_TEXTS = {
    {{BlockAction::kRetry, "retry"}, {BlockAction::kAbort, "abort"}, {BlockAction::kQuit, "quit"}}};
constexpr std::string_view to_text(BlockAction action) { return enum_text(BLOCK_ACTION_TEXTS, action); }

// ---- The user interrupt ---------------------------------------------------------
//
// Raised by Ctrl+C on the console and when the person gives up at a block. It
// is deliberately not a std::exception: code that handles "any error" must not
// swallow a person's decision to stop. The console ends its run on it (status
// 130); the desktop worker goes on with the next store.
class UserInterrupt {
 public:
  explicit UserInterrupt(std::string message = "") : message_(std::move(message)) {}
  const char* what() const noexcept { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// "用户选择放弃（原因：{reason}）"
UserInterrupt user_gave_up(std::string_view reason);

// ---- Block handler -----------------------------------------------------------

class BlockHandler {
 public:
  virtual ~BlockHandler() = default;
  // Called on the harvest thread when a page is blocked; may wait as long as it
  // sees fit.
  virtual BlockAction on_block(const std::string& reason, const std::string& url) = 0;
  // The block is over. The engine never calls this: a front end does, when
  // the person reports the check solved (the desktop's "verified" button
  // makes a waiting on_block answer kRetry). Called from any thread.
  virtual void resolve(const std::string& reason, const std::string& url) = 0;
};

// The process-wide handler slot, under one lock (initially empty). The lock
// covers only reading and swapping the slot: a handler is called outside it,
// so it can be replaced while another one is still waiting for a person.
// set_block_handler returns the handler that was there before, so that a
// caller can restore it; nullptr empties the slot (console behaviour).
std::shared_ptr<BlockHandler> set_block_handler(std::shared_ptr<BlockHandler> handler);
std::shared_ptr<BlockHandler> get_block_handler();
void clear_block_handler();

// ---- Stop flag ---------------------------------------------------------------------

// A thread-safe flag, initially clear. Callable, so that it can stand in the
// stop_flag field of HarvestConfig (hold it by shared_ptr and capture that:
// `config.stop_flag = [flag] { return (*flag)(); }`).
class StopFlag {
 public:
  // Requests a stop and wakes every wait(); setting it again changes nothing.
  void set();
  // Withdraws the request, before a new harvest starts.
  void clear();
  bool is_set() const;
  // Returns true as soon as the flag is set (at once when it already is), false
  // after `timeout` seconds (negative counts as 0) without it. Waits in slices
  // of `poll` seconds (at least 0.01) on a monotonic clock.
  bool wait(double timeout, double poll = 0.2) const;

  bool operator()() const { return is_set(); }
  explicit operator bool() const { return is_set(); }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> flag_{false};
};

// Whether the run should stop now: false when there is no stop_flag or when
// calling it fails in any way (a broken flag must not end a harvest).
bool stop_requested(const std::function<bool()>& stop_flag);

// ---- The user's interrupt ------------------------------------------------------------
//
// One process-wide flag that a front end sets to interrupt the harvest: the
// console's SIGINT handler does (the engine installs no handler). Every wait of
// the engine polls it (at least every half second) and raises UserInterrupt.
// Nothing is ever torn down from inside a signal handler, so a page is always
// either fully recorded or not at all.

// The longest a console wait goes without looking at the interrupt flag.
inline constexpr double INTERRUPT_POLL_SECONDS = 0.25;

// True while a Ctrl+C (or request_interrupt) has not been acted upon yet.
bool interrupt_requested();
// Sets the flag; async-signal-safe (lock-free), so a SIGINT handler may call
// it, and safe from any thread.
void request_interrupt();
void clear_interrupt();
// Throws UserInterrupt when an interrupt was requested, consuming the request:
// one Ctrl+C interrupts once, so that the closing steps of a run that caught
// it can still run; a second Ctrl+C interrupts them in turn.
void check_interrupt();
// Sleeps `seconds` (nothing for 0 or less), looking at the interrupt flag
// before, and at least every INTERRUPT_POLL_SECONDS during, the sleep.
void interruptible_sleep(double seconds);

}  // namespace sg::core

#endif  // SG_CORE_PAGE_BLOCK_HOOKS_H_
