// Waits and time-outs are given in seconds as doubles (settings, CDP
// commands, console waits); these turn them into steady-clock values.
//
// A value that is negative or not a number counts as 0, and one beyond about
// three years is cut there, so that no conversion can overflow the clock's
// integer ticks ("wait forever" stays a very long wait).
#ifndef SG_CORE_BASE_CLOCK_H_
#define SG_CORE_BASE_CLOCK_H_

#include <algorithm>
#include <chrono>

namespace sg::core {

using SteadyClock = std::chrono::steady_clock;

inline constexpr double LONGEST_WAIT_SECONDS = 1e8;

inline SteadyClock::duration to_duration(double seconds) {
  const double s = seconds > 0 ? std::min(seconds, LONGEST_WAIT_SECONDS) : 0.0;
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

inline SteadyClock::time_point deadline_after(double seconds) { return SteadyClock::now() + to_duration(seconds); }

}  // namespace sg::core

#endif  // SG_CORE_BASE_CLOCK_H_
