// What a wait of the engine watches so that a stop reaches it at once: the
// console's Ctrl+C and the run's stop flag (the desktop's stop button).
//
// Every wait that can last (a browser command awaiting its reply, page loads,
// the card and page-change waits, the wait for the DevTools port, the login
// waits, page delays) looks at its StopSource at least every
// STOP_LOOK_SECONDS and leaves by exception. The two keep their meanings:
// Ctrl+C raises UserInterrupt (block_hooks.h), the stop flag raises StopRequested,
// which the crawler turns into the same ending as a stop between two pages.
#ifndef SG_CORE_PAGE_STOP_SOURCE_H_
#define SG_CORE_PAGE_STOP_SOURCE_H_

#include <functional>

#include "core/base/clock.h"

namespace sg::core {

// The run's stop flag asked to stop while a wait was under way. Like the user
// interrupt it is deliberately no std::exception, so that code which absorbs
// "any failure" of a browser operation never swallows it.
class StopRequested {
 public:
  const char* what() const noexcept { return "收到停止信号"; }
};

// The longest a wait goes without looking at its StopSource.
inline constexpr double STOP_LOOK_SECONDS = 0.1;

// A cheap value: copy it freely. Used from the thread that waits; the flag it
// calls may be set from any thread.
class StopSource {
 public:
  // Watches the console's Ctrl+C only.
  StopSource() = default;
  // Watches Ctrl+C and `stop_flag` (the stop_flag of the run settings: true
  // means stop; a flag that fails when called counts as no stop). An empty
  // function is the same as none.
  explicit StopSource(std::function<bool()> stop_flag);

  // This source and `stop_flag` together.
  StopSource with(std::function<bool()> stop_flag) const;

  // Throws UserInterrupt when a Ctrl+C is pending (consuming it, so that it
  // interrupts once), else StopRequested when the stop flag asks to stop.
  void check() const;
  // Sleeps `seconds` (nothing for 0 or less), checking before and at least
  // every STOP_LOOK_SECONDS during the sleep.
  void sleep(double seconds) const;
  void sleep_until(SteadyClock::time_point until) const;
  // When a wait that runs until `deadline` must look again at the latest.
  static SteadyClock::time_point next_look(SteadyClock::time_point deadline);

 private:
  std::function<bool()> flag_;
};

}  // namespace sg::core

#endif  // SG_CORE_PAGE_STOP_SOURCE_H_
