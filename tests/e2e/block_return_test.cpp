// A check met on the click to page 2 of a store paged in place, solved by a
// person at the console: the marketplace then shows the store's first page,
// and the harvest must click its way back and take every page of the store.
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/store_queue.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Waits until the program's output holds `text`; false after `seconds`.
bool output_shows(ConsoleProcess& program, const std::string& text, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (program.out().find(text) != std::string::npos) return true;
    if (program.wait(std::chrono::milliseconds(0))) return false;  // ended without it
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(ConsoleBlockReturn, ACheckSolvedOnTheWayToPage2StillHarvestsEveryPage) {
  struct Case {
    const char* policy;
    ConsoleInput input;
    const char* asked;  // what the console shows once it waits for the person
  };
  const Case cases[] = {
#ifndef _WIN32  // a terminal to answer the prompt at is Linux-only in these tests
      {"ask", ConsoleInput::kTerminal, "（直接回车 = 重试当前页；输入 q 回车 = 放弃）"},
#endif
      {"wait", ConsoleInput::kNone, "  >>> 请在弹出的 Chrome 窗口里完成滑动验证 <<<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    SampleStore store;
    const std::string url = core::normalize_store_url(store.store_url("four"));
    store.add_rule("captcha?store=four&page=2");
    ConsoleHarvest harvest({.on_block = c.policy, .block_wait = 2});

    auto program = harvest.start(store_args({url}), ConsoleOutput::kFile, c.input);
    ASSERT_TRUE(output_shows(*program, c.asked, 90)) << program->out() << program->err();
    store.clear_rules();  // the person solves the check in the browser
#ifndef _WIN32
    if (c.input == ConsoleInput::kTerminal) program->type("\n");
#endif
    const std::optional<int> status = program->wait(std::chrono::minutes(3));
    const std::string out = program->out();
    ASSERT_EQ(status, 0) << out << program->err();

    EXPECT_THAT(out, HasSubstr("  验证后页面回到了店铺首页，正在点击「下一页」回到第 2 页\n"));
    EXPECT_THAT(out, HasSubstr("  已回到第 2 页，继续采集\n"));
    const auto stores = harvest.stores();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(core::to_text(stores[0].status), "abandoned");
    EXPECT_EQ(stores[0].note, "已到末页；本轮曾遇反爬拦截，未确认采完，需重试");
    EXPECT_EQ(stores[0].pages_done, 4);
    EXPECT_EQ(stores[0].last_page, 4);
    ExpectedHarvest every_page(store.catalog());
    every_page.add_pages("four", page_range(1, 4));
    EXPECT_EQ(read_result(line_value(out, "本轮结果文件：")), as_stored(every_page.products()));
  }
}

}  // namespace
}  // namespace sg::test
