// What a wait watches: Ctrl+C raises the user interrupt once, the run's stop
// flag raises StopRequested as long as it is set, a broken flag stops nothing,
// and a sleep ends within a look of either.
#include "core/page/stop_source.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/page/block_hooks.h"

namespace sg::core {
namespace {

using Clock = std::chrono::steady_clock;

class StopSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_interrupt(); }
  void TearDown() override { clear_interrupt(); }
};

TEST_F(StopSourceTest, CtrlCInterruptsOnceAndTheFlagStopsWhileSet) {
  static_assert(!std::is_base_of_v<std::exception, StopRequested>);
  std::atomic<bool> flag{false};
  const StopSource stop([&] { return flag.load(); });
  EXPECT_NO_THROW(stop.check());

  request_interrupt();
  EXPECT_THROW(stop.check(), UserInterrupt);
  EXPECT_NO_THROW(stop.check());  // consumed

  flag = true;
  EXPECT_THROW(stop.check(), StopRequested);
  EXPECT_THROW(stop.check(), StopRequested);
  request_interrupt();
  EXPECT_THROW(stop.check(), UserInterrupt);  // Ctrl+C keeps its own meaning

  // The default source watches Ctrl+C only.
  EXPECT_NO_THROW(StopSource().check());
}

TEST_F(StopSourceTest, FlagsCombineAndABrokenFlagStopsNothing) {
  bool first = false, second = false;
  const StopSource both = StopSource([&] { return first; }).with([&] { return second; });
  EXPECT_NO_THROW(both.check());
  second = true;
  EXPECT_THROW(both.check(), StopRequested);
  second = false;
  first = true;
  EXPECT_THROW(both.check(), StopRequested);

  const StopSource broken([]() -> bool { throw std::runtime_error("broken"); });
  EXPECT_NO_THROW(broken.check());
  EXPECT_NO_THROW(broken.with(nullptr).check());
  EXPECT_NO_THROW(StopSource(nullptr).check());
}

TEST_F(StopSourceTest, ASleepEndsWithinALookOfAStop) {
  std::atomic<bool> flag{false};
  const StopSource stop([&] { return flag.load(); });
  auto start = Clock::now();
  stop.sleep(0.05);
  stop.sleep(-1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flag = true;
  });
  start = Clock::now();
  EXPECT_THROW(stop.sleep(30), StopRequested);
  setter.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace sg::core
