// The console run's own steps on a real database and real files, without a
// browser: which stores a run takes up, the failed-store report, and bringing
// a killed run's result file up to date.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "cli/run_harvest.h"
#include "core/store/exporter.h"
#include "core/store/storage.h"
#include "e2e/console_harness.h"

namespace sg::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The title packs in what a CSV writer can trip over: a leading equals sign, a comma, double
// quotes and an apostrophe. Only the link differs between calls, so it alone tells the rows of two
// products apart.
core::Product product(const std::string& link) {
  core::Product p;
  p.title = "=cmd|' /C calc'!A0, \"quoted\"";
  p.link = link;
  p.sold = "5";
  return p;
}

class RunSteps : public ::testing::Test {
 protected:
  // Nothing here creates the "data" folder, so whoever opens this path first has to cope with it
  // not being there yet.
  fs::path db() const { return dir_.path() / "data" / "harvest.db"; }
  test::TempDir dir_;
};

// One store passes through pending, abandoned, done and restarted in the same repo. Each step
// starts from the state the one before it left, so the blocks can't be reordered.
TEST_F(RunSteps, PreparingAStoreSkipsDoneOnesAndRestartsWhenResumingIsOff) {
  core::StoreRepo repo(db(), "r1");
  core::HarvestConfig config;
  const std::string url = "http://127.0.0.1:1/store/1/pages/all-items.html";

  // No upsert_store comes first: prepare_store itself has to yield a pending state for an address
  // the repo has not seen.
  auto fresh = prepare_store(repo, url, config);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(core::to_text(fresh->status), "pending");
  EXPECT_EQ(fresh->last_page, 0);

  repo.update_store(url, {.status = core::STATUS_ABANDONED, .pages_done = 4, .last_page = 4, .note = "x"});
  auto resumed = prepare_store(repo, url, config);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->last_page, 4);  // the crawl continues after page 4

  // An empty result is how prepare_store says that a store is to be skipped.
  repo.update_store(url, {.status = core::STATUS_DONE});
  EXPECT_FALSE(prepare_store(repo, url, config));

  // The store is still done at this point, so turning resume off has to override the very skip
  // checked just above.
  config.resume = false;
  auto restarted = prepare_store(repo, url, config);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->last_page, 0);
  // Read back from the repo rather than from the returned state: if the reset were not saved, page
  // 4 would still stand in the database.
  EXPECT_EQ(core::to_text(repo.get_store(url)->status), "pending");
  EXPECT_EQ(repo.get_store(url)->pages_done, 0);
}

TEST_F(RunSteps, ARetryQueuesTheFailedStoresNormalised) {
  core::StoreRepo repo(db(), "r1");
  for (std::string url : {"http://h/a", "http://h/b/", "http://h/c"}) repo.upsert_store(url);
  // Updated with its trailing slash, the spelling it was inserted under, but expected without it
  // in the retry list below.
  repo.update_store("http://h/b/", {.status = core::STATUS_ABANDONED});
  repo.update_store("http://h/c", {.status = core::STATUS_ABANDONED});
  core::HarvestConfig config;
  EXPECT_THAT(select_stores(repo, config, {"http://h/x"}), ElementsAre("http://h/x"));
  config.retry_failed = true;
  EXPECT_THAT(select_stores(repo, config, {"http://h/x"}), ElementsAre("http://h/b", "http://h/c"));
}

TEST_F(RunSteps, TheFailedStoreReportListsTenAndCountsTheRest) {
  core::StoreRepo repo(db(), "r1");
  // With no failed store the report prints nothing at all, not even its rule line.
  testing::internal::CaptureStdout();
  report_failed_stores(repo);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Twelve is ten listed stores plus two for the closing count. The first note is only blanks, to
  // bring out the placeholder text; the others carry outer spaces that must be trimmed.
  for (int i = 1; i <= 12; ++i) {
    const std::string url = "http://127.0.0.1/store/" + std::to_string(i) + "/pages/all-items.html";
    repo.upsert_store(url);
    repo.update_store(url, {.status = core::STATUS_ABANDONED, .note = i == 1 ? "  " : " 用户手动停止 "});
  }
  testing::internal::CaptureStdout();
  report_failed_stores(repo);
  const auto lines = test::output_lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 15u);  // rule, title, ten stores, rest, hint, and the end of the last line
  EXPECT_EQ(lines[0], std::string(68, '-'));
  EXPECT_EQ(lines[1], "本轮有 12 家店铺采集失败：");
  EXPECT_EQ(lines[2], "  - http://127.0.0.1/store/1/pages/all-items.html  → （无原因记录）");
  // The order is that of insertion: sorted as text, store/10 would stand here instead of store/2.
  EXPECT_EQ(lines[3], "  - http://127.0.0.1/store/2/pages/all-items.html  → 用户手动停止");
  EXPECT_EQ(lines[12], "  …… 其余 2 家未列出（界面「结果」页可看全）");
  EXPECT_EQ(lines[13], "  重采：界面「结果」页点「一键重采失败店铺」，或命令行加 --retry-failed 重采。");
}

TEST_F(RunSteps, AnUnfinishedLatestRunGetsItsResultFileFromItsProducts) {
  // Neither the database nor its folder exists yet, and this must give an empty result instead of
  // an error.
  EXPECT_FALSE(catch_up_unfinished_run(db()));  // no run at all

  const fs::path first_csv = dir_.path() / "data" / "result_1.csv";
  const fs::path second_csv = dir_.path() / "data" / "result_2.csv";
  {
    // Each repo lives in its own block, so it is closed before catch_up_unfinished_run opens the
    // same database.
    core::StoreRepo first(db(), "run-1");
    first.start_run("run-1", first_csv.string());
    first.save_products({product("https://h/item/1.html")}, "s");
    first.finish_run();
  }
  // The first run's file is written by hand so that the last comparison can show it was not
  // touched.
  core::write_csv({product("https://h/item/1.html")}, first_csv);
  {
    // Killed after saving two products, before any export.
    core::StoreRepo second(db(), "run-2");
    // The result path is recorded with the run. catch_up_unfinished_run gets only the database
    // path and has to find second_csv through this record.
    second.start_run("run-2", second_csv.string());
    second.prune_other_runs();
    second.save_products({product("https://h/item/2.html"), product("https://h/item/3.html")}, "s");
  }
  // Counts the products of run-2 alone; a result of 3 would mean that the product of run-1 had
  // slipped in.
  EXPECT_EQ(catch_up_unfinished_run(db()), 2u);
  EXPECT_EQ(test::read_result(second_csv),
            test::as_stored({product("https://h/item/2.html"), product("https://h/item/3.html")}));
  // The older run's products were pruned: its file is left alone.
  EXPECT_EQ(test::read_result(first_csv), test::as_stored({product("https://h/item/1.html")}));

  {
    // Reopens the same run without start_run, so finishing it is the only change before the last
    // check.
    core::StoreRepo second(db(), "run-2");
    second.finish_run();
  }
  EXPECT_FALSE(catch_up_unfinished_run(db()));
}

}  // namespace
}  // namespace sg::cli
