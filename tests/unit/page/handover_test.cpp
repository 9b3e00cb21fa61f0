// Handing a blocked page to a person: the handler registry, the stop flag and
// the user interrupt.

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/page/anti_bot.h"
#include "core/page/block_hooks.h"

namespace sg::core {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A handler that answers a fixed action and remembers what it was asked.
class ScriptedHandler : public BlockHandler {
 public:
  explicit ScriptedHandler(BlockAction action) : action_(action) {}
  BlockAction on_block(const std::string& reason, const std::string& url) override {
    asked.push_back(reason + " @ " + url);
    return action_;
  }
  void resolve(const std::string&, const std::string&) override { ++resolved; }

  std::vector<std::string> asked;
  int resolved = 0;

 private:
  BlockAction action_;
};

// Leaves the registry and the interrupt flag as a test found them.
class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_block_handler();
    clear_interrupt();
  }
  void TearDown() override {
    clear_block_handler();
    clear_interrupt();
  }
};

TEST_F(Handover, RegistryReturnsThePreviousHandler) {
  EXPECT_EQ(get_block_handler(), nullptr);
  auto first = std::make_shared<ScriptedHandler>(BlockAction::kRetry);
  auto second = std::make_shared<ScriptedHandler>(BlockAction::kAbort);
  EXPECT_EQ(set_block_handler(first), nullptr);
  EXPECT_EQ(set_block_handler(second), first);
  EXPECT_EQ(get_block_handler(), second);
  // Setting none hands back the active one and restores the console behaviour.
  EXPECT_EQ(set_block_handler(nullptr), second);
  EXPECT_EQ(get_block_handler(), nullptr);
  set_block_handler(first);
  clear_block_handler();
  EXPECT_EQ(get_block_handler(), nullptr);
}

TEST_F(Handover, HandlerAnswersDecide) {
  const std::string reason = "滑块验证 | 来源=正文强信号";
  const std::string url = "https://shop.example/store/1";

  auto retry = std::make_shared<ScriptedHandler>(BlockAction::kRetry);
  set_block_handler(retry);
  EXPECT_NO_THROW(wait_for_human(reason, url));
  EXPECT_EQ(retry->asked, std::vector<std::string>{reason + " @ " + url});

  set_block_handler(std::make_shared<ScriptedHandler>(BlockAction::kQuit));
  try {
    wait_for_human(reason, url);
    ADD_FAILURE() << "quit must raise the user interrupt";
  } catch (const UserInterrupt& e) {
    EXPECT_EQ(e.message(), "用户选择放弃（原因：" + reason + "）");
  }

  // "abort" ends the whole run.
  {
    set_block_handler(std::make_shared<ScriptedHandler>(BlockAction::kAbort));
    try {
      wait_for_human(reason, url);
      ADD_FAILURE() << "answer 'abort' must abort";
    } catch (const BlockAbort& e) {
      EXPECT_EQ(e.reason(), reason);
      EXPECT_EQ(e.url(), url);
    }
  }
}

TEST_F(Handover, WithoutHandlerABlockEndsTheRunSilently) {
  // Nobody can answer: the run ends at once, and nothing is read or printed.
  CaptureStdout();
  try {
    wait_for_human("captcha", "https://x.example/p");
    ADD_FAILURE() << "no BlockAbort without a handler";
  } catch (const BlockAbort& e) {
    EXPECT_EQ(e.reason(), "captcha");
    EXPECT_EQ(e.url(), "https://x.example/p");
  }
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(Handover, StopFlagWaits) {
  StopFlag flag;
  EXPECT_FALSE(flag.is_set());
  EXPECT_FALSE(flag());
  EXPECT_FALSE(static_cast<bool>(flag));

  auto start = Clock::now();
  EXPECT_FALSE(flag.wait(0));
  EXPECT_FALSE(flag.wait(-3));
  EXPECT_FALSE(flag.wait(0.05, 0));  // poll raised to 0.01, never beyond the deadline
  EXPECT_LT(seconds_since(start), 1.0);

  flag.set();
  flag.set();
  EXPECT_TRUE(flag.is_set() && flag() && static_cast<bool>(flag));
  start = Clock::now();
  EXPECT_TRUE(flag.wait(0));
  EXPECT_TRUE(flag.wait(1e12));
  EXPECT_LT(seconds_since(start), 1.0);

  flag.clear();
  EXPECT_FALSE(flag.is_set());

  // Set from another thread, a long wait returns well before its timeout.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flag.set();
  });
  start = Clock::now();
  EXPECT_TRUE(flag.wait(10));
  EXPECT_LT(seconds_since(start), 5.0);
  setter.join();
}

TEST_F(Handover, StopRequestedToleratesBrokenFlags) {
  EXPECT_FALSE(stop_requested(nullptr));
  EXPECT_FALSE(stop_requested([]() -> bool { throw std::runtime_error("broken"); }));
  EXPECT_FALSE(stop_requested([]() -> bool { throw 42; }));
  EXPECT_TRUE(stop_requested([] { return true; }));

  auto flag = std::make_shared<StopFlag>();
  std::function<bool()> stop_flag = [flag] { return (*flag)(); };
  EXPECT_FALSE(stop_requested(stop_flag));
  flag->set();
  EXPECT_TRUE(stop_requested(stop_flag));
}

TEST_F(Handover, UserInterruptIsNoError) {
  // Code that handles "any error" must not swallow a person's decision.
  static_assert(!std::is_base_of_v<std::exception, UserInterrupt>);
  EXPECT_EQ(user_gave_up("captcha").message(), "用户选择放弃（原因：captcha）");
  EXPECT_STREQ(user_gave_up("x").what(), "用户选择放弃（原因：x）");
}

TEST_F(Handover, AnInterruptCountsOnceAndSleepsNoticeIt) {
  request_interrupt();
  EXPECT_TRUE(interrupt_requested());
  EXPECT_THROW(check_interrupt(), UserInterrupt);
  EXPECT_FALSE(interrupt_requested()) << "one interrupt interrupts once";
  EXPECT_NO_THROW(check_interrupt());
  EXPECT_NO_THROW(interruptible_sleep(0.01));

  request_interrupt();
  EXPECT_THROW(interruptible_sleep(0), UserInterrupt) << "looked at before sleeping";

  // Set from another thread, as a front end's handler does, during a long sleep.
  std::thread presser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    request_interrupt();
  });
  const auto start = Clock::now();
  EXPECT_THROW(interruptible_sleep(30), UserInterrupt);
  EXPECT_LT(seconds_since(start), 5.0);
  presser.join();
}

}  // namespace
}  // namespace sg::core
