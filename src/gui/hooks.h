// How the desktop plugs a person into the harvest engine without changing it:
// the block handler that waits for the person's answer, and the page delay
// cut into slices so that a stop is honoured at once.
//
// This module uses no GUI library: it talks to the interface only through
// plain callbacks, the engine's StopFlag and its own thread-safe events, so it
// builds and runs without Qt. The desktop's callbacks only emit signals.
#ifndef SG_GUI_HOOKS_H_
#define SG_GUI_HOOKS_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/base/config.h"
#include "core/harvest/crawler.h"
#include "core/page/hooks.h"

namespace sg::gui {

// The wait slice of the block handler and of the interruptible sleeps, seconds.
inline constexpr double DEFAULT_POLL = 0.25;

using StopFlagPtr = std::shared_ptr<core::StopFlag>;

// The desktop's answer to a blocked page: tell the interface (on_block
// callback), then wait on the harvest thread until the person answers, the
// run is stopped or the wait times out.
//
// on_block runs on the harvest thread; resolve, give_up and abort come from
// the GUI thread at any time, before, during or after a wait. An answer given
// before a wait starts does not count for it.
class GuiBlockHandler final : public core::BlockHandler {
 public:
  using BlockCallback = std::function<void(const std::string& reason, const std::string& url)>;
  using ClearedCallback = std::function<void()>;

  // wait_seconds is raised to at least 1, poll to at least 0.05. Callbacks and
  // the stop flag may be empty. The callbacks run on the harvest thread; a
  // callback that throws is logged and ignored.
  explicit GuiBlockHandler(BlockCallback on_block = {}, ClearedCallback on_cleared = {},
                           StopFlagPtr stop = nullptr,
                           double wait_seconds = core::DEFAULT_BLOCK_WAIT,
                           double poll = DEFAULT_POLL);

  // Announces the block and waits. Checked in this order after each slice:
  // abort() called → throws core::StopRequested (the cleared callback is not
  // called), so that the run ends as every stopped wait ends it; resolve()
  // called → "retry", after the cleared callback; give_up() called → "quit";
  // the stop flag set → throws core::StopRequested; wait_seconds passed
  // without an answer → "retry" (the engine examines the page again).
  std::string on_block(const std::string& reason, const std::string& url) override;

  // The person reports the check solved. The arguments are ignored.
  void resolve(const std::string& reason = {}, const std::string& url = {}) override;
  // The person stops waiting and skips the store.
  void give_up();
  // The stop button: ends a wait at once (as a stop) and sets the stop flag.
  void abort();

  // "GuiBlockHandler(blocks=N, reason='…', url='…')"
  std::string describe() const;

  double wait_seconds() const { return wait_seconds_; }
  double poll() const { return poll_; }
  int block_count() const;
  // (reason, url) of the latest block; two empty texts before the first.
  std::pair<std::string, std::string> current() const;

 private:
  BlockCallback on_block_;
  ClearedCallback on_cleared_;
  StopFlagPtr stop_;
  double wait_seconds_;
  double poll_;

  mutable std::mutex mu_;
  std::condition_variable answered_;
  bool resolved_ = false;
  bool gave_up_ = false;
  bool aborted_ = false;
  int block_count_ = 0;
  std::pair<std::string, std::string> current_;
};

// Sleeps `seconds` (nothing for 0, less or not a number) and returns the
// seconds actually slept. With a stop flag it wakes as soon as the flag is set
// (and looks at it at least every `slice_seconds`, at least 0.05); without one
// it is one plain sleep.
double interruptible_sleep(double seconds, const StopFlagPtr& stop = nullptr,
                           double slice_seconds = DEFAULT_POLL);

// The engine's page delay, interruptible: draws uniformly from the range
// (bounds swapped when reversed), sleeps it with interruptible_sleep and
// returns the planned delay, also when a stop cut the sleep short.
double interruptible_delay(std::pair<double, double> delay_range, const StopFlagPtr& stop = nullptr,
                           double slice_seconds = DEFAULT_POLL);

// interruptible_delay bound to the flag and slice, in the form the engine's
// set_page_delay takes. The harvest worker installs it for the run
// (core::ScopedPageDelay) and so puts the previous delay back afterwards.
core::PageDelay make_delay_patcher(StopFlagPtr stop = nullptr, double slice_seconds = DEFAULT_POLL);

}  // namespace sg::gui

#endif  // SG_GUI_HOOKS_H_
