// The console's report of the failed stores at the end of a harvest.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/console_harvest.h"
#include "core/base/text.h"

namespace sg::cli {
namespace {

TEST(FailedStoresReport, ListsTenAndCountsTheRest) {
  std::vector<core::StoreState> failed;
  for (int i = 1; i <= 12; ++i) {
    core::StoreState s;
    s.url = "http://127.0.0.1/store/" + std::to_string(i) + "/pages/all-items.html";
    s.status = core::STATUS_ABANDONED;
    s.note = i == 1 ? "  " : " 用户手动停止 ";
    failed.push_back(s);
  }
  testing::internal::CaptureStdout();
  print_failed_stores(failed);
  const auto lines = core::text::split(testing::internal::GetCapturedStdout(), "\n");
  ASSERT_EQ(lines.size(), 15u);  // rule, title, ten stores, rest, hint, and the end of the last line
  EXPECT_EQ(lines[0], std::string(68, '-'));
  EXPECT_EQ(lines[1], "本轮有 12 家店铺采集失败：");
  EXPECT_EQ(lines[2], "  - http://127.0.0.1/store/1/pages/all-items.html  → （无原因记录）");
  EXPECT_EQ(lines[3], "  - http://127.0.0.1/store/2/pages/all-items.html  → 用户手动停止");
  EXPECT_EQ(lines[12], "  …… 其余 2 家未列出（界面「结果」页可看全）");
  EXPECT_EQ(lines[13], "  重采：界面「结果」页点「一键重采失败店铺」，或命令行加 --retry-failed 重采。");
  EXPECT_EQ(lines[14], "");
}

}  // namespace
}  // namespace sg::cli
