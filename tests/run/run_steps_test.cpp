// The harvest run's own steps on a real database and real files, without a
// browser: which stores a run takes up, how a store is prepared, and bringing
// a killed run's result file up to date.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/base/regex.h"
#include "core/harvest/harvest_run.h"
#include "core/store/exporter.h"
#include "core/store/storage.h"
#include "e2e/console_harness.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Product product(const std::string& link) {
  Product p;
  p.title = "=cmd|' /C calc'!A0, \"quoted\"";
  p.link = link;
  p.sold = "5";
  return p;
}

class RunSteps : public ::testing::Test {
 protected:
  fs::path db() const { return dir_.path() / "data" / "harvest.db"; }
  HarvestConfig settings() const {
    HarvestConfig config;
    config.db_path = db().string();
    config.out_csv = (dir_.path() / "data" / "result_{stamp}.csv").string();
    return config;
  }
  test::TempDir dir_;
};

TEST_F(RunSteps, PreparingAStoreSkipsDoneOnesAndRestartsWhenResumingIsOff) {
  StoreRepo repo(db(), "r1");
  HarvestConfig config;
  const std::string url = "http://127.0.0.1:1/store/1/pages/all-items.html";

  auto fresh = prepare_store(repo, url, config);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(to_text(fresh->status), "pending");
  EXPECT_EQ(fresh->last_page, 0);

  repo.update_store(url, {.status = STATUS_ABANDONED, .pages_done = 4, .last_page = 4, .note = "x"});
  auto resumed = prepare_store(repo, url, config);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->last_page, 4);  // the crawl continues after page 4

  repo.update_store(url, {.status = STATUS_DONE});
  EXPECT_FALSE(prepare_store(repo, url, config));

  config.resume = false;
  auto restarted = prepare_store(repo, url, config);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->last_page, 0);
  EXPECT_EQ(to_text(repo.get_store(url)->status), "pending");
  EXPECT_EQ(repo.get_store(url)->pages_done, 0);
}

TEST_F(RunSteps, ARetryQueuesTheFailedStoresNormalised) {
  StoreRepo repo(db(), "r1");
  for (std::string url : {"http://h/a", "http://h/b/", "http://h/c"}) repo.upsert_store(url);
  repo.update_store("http://h/b/", {.status = STATUS_ABANDONED});
  repo.update_store("http://h/c", {.status = STATUS_ABANDONED});
  HarvestConfig config;
  EXPECT_THAT(select_stores(repo, config, {"http://h/x"}), ElementsAre("http://h/x"));
  config.retry_failed = true;
  EXPECT_THAT(select_stores(repo, config, {"http://h/x"}), ElementsAre("http://h/b", "http://h/c"));
}

TEST_F(RunSteps, AnUnfinishedLatestRunGetsItsResultFileFromItsProducts) {
  EXPECT_FALSE(catch_up_unfinished_run(settings()));  // no run at all

  const fs::path first_csv = dir_.path() / "data" / "result_1.csv";
  const fs::path second_csv = dir_.path() / "data" / "result_2.csv";
  {
    StoreRepo first(db(), "run-1");
    first.start_run("run-1", first_csv.string());
    first.save_products({product("https://h/item/1.html")}, "s");
    first.finish_run();
  }
  write_csv({product("https://h/item/1.html")}, first_csv);
  {
    // Killed after saving two products, before any export.
    StoreRepo second(db(), "run-2");
    second.start_run("run-2", second_csv.string());
    second.prune_other_runs();
    second.save_products({product("https://h/item/2.html"), product("https://h/item/3.html")}, "s");
  }
  const auto caught_up = catch_up_unfinished_run(settings());
  ASSERT_TRUE(caught_up);
  EXPECT_EQ(caught_up->rows, 2u);
  EXPECT_EQ(caught_up->csv_path, second_csv);
  EXPECT_EQ(test::read_result(second_csv),
            test::as_stored({product("https://h/item/2.html"), product("https://h/item/3.html")}));
  // The older run's products were pruned: its file is left alone.
  EXPECT_EQ(test::read_result(first_csv), test::as_stored({product("https://h/item/1.html")}));

  {
    StoreRepo second(db(), "run-2");
    second.finish_run();
  }
  EXPECT_FALSE(catch_up_unfinished_run(settings()));
}

TEST_F(RunSteps, AKilledRunsFileThatCannotBeWrittenIsReplacedByANewOne) {
  // The killed run's result path is a folder now.
  const fs::path taken = dir_.path() / "data" / "result_old.csv";
  fs::create_directories(taken);
  {
    StoreRepo killed(db(), "run-1");
    killed.start_run("run-1", taken.string());
    killed.save_products({product("https://h/item/1.html"), product("https://h/item/2.html")}, "s");
  }
  const auto caught_up = catch_up_unfinished_run(settings());
  ASSERT_TRUE(caught_up);
#ifndef _WIN32
  EXPECT_THAT(caught_up->error, HasSubstr("Is a directory"));
#endif
  EXPECT_THAT(caught_up->error, HasSubstr(taken.string()));
  EXPECT_EQ(caught_up->rows, 2u);
  EXPECT_EQ(caught_up->csv_path.parent_path(), dir_.path() / "data");
  // The project's own expressions: googletest's on Windows knows no brackets.
  EXPECT_TRUE(core::Regex("result_[0-9]{6}_[0-9]{4}\\.csv").full_match(caught_up->csv_path.filename().string()))
      << caught_up->csv_path;
  EXPECT_EQ(test::read_result(caught_up->csv_path),
            test::as_stored({product("https://h/item/1.html"), product("https://h/item/2.html")}));
  // The run's record names the file that holds its products, and the next
  // run's own file is another one.
  EXPECT_EQ(StoreRepo(db()).latest_run()->csv_path, caught_up->csv_path.string());
  EXPECT_NE(settings().new_run().csv_path, caught_up->csv_path);

  // When no file at all can be written, the error is told.
  fs::remove(caught_up->csv_path);
  {
    StoreRepo killed(db(), "run-1");
    killed.start_run("run-1", taken.string());
  }
  HarvestConfig nowhere = settings();
  std::ofstream(dir_.path() / "plain") << "x";
  nowhere.out_csv = (dir_.path() / "plain" / "result_{stamp}.csv").string();
  EXPECT_THROW(catch_up_unfinished_run(nowhere), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace sg::core
