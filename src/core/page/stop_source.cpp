/*
 * Turns a stop request into an exception on the waiting thread. Each sleep is cut into short naps
 * with check() before the first and after every one, so the caller needs no polling of its own.
 */
#include "core/page/stop_source.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/page/block_hooks.h"

namespace sg::core {

StopSource::StopSource(std::function<bool()> stop_flag) : flag_(std::move(stop_flag)) {}

StopSource StopSource::with(std::function<bool()> stop_flag) const {
  if (!stop_flag) return *this;
  if (!flag_) return StopSource(std::move(stop_flag));
  // The lambda holds copies of both flags, so the result does not depend on this object's
  // lifetime.
  return StopSource(
      [first = flag_, second = std::move(stop_flag)] { return stop_requested(first) || stop_requested(second); });
}

void StopSource::check() const {
  check_interrupt();
  if (stop_requested(flag_)) throw StopRequested();
}

void StopSource::sleep(double seconds) const {
  check();
  // Written as a negation so that NaN returns here too.
  if (!(seconds > 0)) return;
  sleep_until(deadline_after(seconds));
}

void StopSource::sleep_until(SteadyClock::time_point until) const {
  check();
  for (auto now = SteadyClock::now(); now < until; now = SteadyClock::now()) {
    // A 0.25 s sleep wakes near 0.1, 0.2 and 0.25 s.
    std::this_thread::sleep_until(next_look(until));
    check();
  }
}

SteadyClock::time_point StopSource::next_look(SteadyClock::time_point deadline) {
  return std::min(deadline, SteadyClock::now() + to_duration(STOP_LOOK_SECONDS));
}

}  // namespace sg::core
