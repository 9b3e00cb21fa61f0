// Windows' console control events: Ctrl+Break stops a run as Ctrl+C does, and
// closing the console window, logging off or shutting down hold the process
// until the console's closing steps are done.
#include <windows.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "cli/terminal_dialogue.h"
#include "core/page/block_hooks.h"

namespace sg::cli {
namespace {

using namespace std::chrono_literals;

class ConsoleEvents : public ::testing::Test {
 protected:
  void SetUp() override { core::clear_interrupt(); }
  void TearDown() override { core::clear_interrupt(); }
};

TEST_F(ConsoleEvents, CtrlBreakInterruptsAndLetsTheRunGoOnToItsClosingSteps) {
  EXPECT_TRUE(handle_console_event(CTRL_BREAK_EVENT));
  EXPECT_TRUE(core::interrupt_requested());
  EXPECT_EQ(interrupted_status(), 130);
  EXPECT_THROW(core::check_interrupt(), core::UserInterrupt);
}

TEST_F(ConsoleEvents, CtrlCIsLeftToTheSigintHandler) {
  EXPECT_FALSE(handle_console_event(CTRL_C_EVENT));
  EXPECT_FALSE(core::interrupt_requested());
}

TEST_F(ConsoleEvents, ClosingTheConsoleHoldsTheProcessUntilTheClosingStepsAreDone) {
  auto handler = std::async(std::launch::async, [] { return handle_console_event(CTRL_CLOSE_EVENT); });
  // Windows ends the process when the handler returns: it must wait.
  EXPECT_EQ(handler.wait_for(500ms), std::future_status::timeout);
  EXPECT_TRUE(core::interrupt_requested());
  EXPECT_EQ(interrupted_status(), 129);
  console_work_done();
  ASSERT_EQ(handler.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(handler.get());
  // Once done, a later event (logoff) does not wait again.
  EXPECT_TRUE(handle_console_event(CTRL_LOGOFF_EVENT));
  EXPECT_EQ(interrupted_status(), 143);
}

}  // namespace
}  // namespace sg::cli
