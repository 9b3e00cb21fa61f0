// What a run saw first, end to end: the sample store harvested twice through
// a real headless Chromium into a real database, with a product listed in
// between, and the store report and new-product files beside each result
// file.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/harvest/harvest_run.h"
#include "core/store/exporter.h"
#include "core/store/side_files.h"
#include "core/store/store_queue.h"
#include "core/store/store_report.h"
#include "e2e/console_harness.h"
#include "sample_store/sample_store.h"
#include "support/log_capture.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

struct Csv : HarvestObserver {
  fs::path path;
  void on_run_begun(const RunBegun& run) override { path = run.csv_path; }
};

std::vector<std::string> links_of(const std::vector<Product>& products) {
  std::vector<std::string> out;
  for (const Product& p : products) out.push_back(p.link);
  return out;
}

class NewProductsRun : public ::testing::Test {
 protected:
  NewProductsRun() {
    config_.port = test::shared_chromium().port();
    config_.chrome_path = test::nosandbox_wrapper().string();
    config_.headless = true;
    config_.delay = {0, 0};
    config_.max_pages = 10;
    config_.login_check = false;
    config_.db_path = (dir_.path() / "data" / "harvest.db").string();
    config_.out_csv = (dir_.path() / "data" / "result_{stamp}.csv").string();
  }

  // One console-style run of the two stores; its result file.
  fs::path harvest() {
    HarvestRunOptions options;
    for (auto key : {"tiny", "small"}) options.store_urls.push_back(store_.store_url(key));
    Csv csv;
    EXPECT_EQ(run_harvest(config_, csv, options), RunOutcome::kCompleted);
    return csv.path;
  }
  std::string url(std::string_view key) const { return normalize_store_url(store_.store_url(key)); }

  test::TempDir dir_;
  test::SampleStore store_;
  HarvestConfig config_;
};

TEST_F(NewProductsRun, ASecondHarvestFindsExactlyTheProductListedInBetween) {
  // The first harvest: everything is new, and both stores say why.
  test::LogCapture first_log;
  const fs::path first = harvest();
  const std::vector<Product> first_rows = test::read_result(first);
  ASSERT_FALSE(first_rows.empty());
  EXPECT_EQ(test::read_result(side_file_path(first, NEW_PRODUCTS_FILE_PREFIX)), first_rows);
  EXPECT_THAT(first_log.text(),
              HasSubstr("本轮新品 " + std::to_string(first_rows.size()) + " 条（此前各轮都没见过），已另存：" +
                        side_file_path(first, NEW_PRODUCTS_FILE_PREFIX).string()));
  const std::vector<std::string> first_links = links_of(first_rows);
  std::size_t small_kept = 0;
  for (const Product& p : store_.catalog().expected_products(store_.catalog().at("small")))
    small_kept += std::count(first_links.begin(), first_links.end(), p.link);
  EXPECT_THAT(first_log.lines(),
              Contains("  " + url("small") + "：首次采集，" + std::to_string(small_kept) + " 条全部算作新品"));

  // The seller lists one product; the stores are harvested again from page 1.
  const Product added = store_.add_product("small");
  config_.resume = false;
  test::LogCapture second_log;
  const fs::path second = harvest();
  ASSERT_NE(second, first);
  EXPECT_THAT(links_of(test::read_result(second)), Contains(added.link));
  const fs::path new_file = side_file_path(second, NEW_PRODUCTS_FILE_PREFIX);
  EXPECT_EQ(links_of(test::read_result(new_file)), std::vector<std::string>{added.link});
  EXPECT_THAT(second_log.text(), HasSubstr("本轮新品 1 条（此前各轮都没见过），已另存：" + new_file.string()));
  EXPECT_THAT(second_log.text(), Not(HasSubstr("首次采集")));

  // The report of the second run, from the database and from its file.
  const auto report = load_store_report(config_.resolved_db_path());
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->rows.size(), 2u);
  EXPECT_EQ(report->rows[0].url, url("tiny"));
  EXPECT_EQ(report->rows[1].url, url("small"));
  EXPECT_EQ(report->rows[0].kept + report->rows[1].kept, static_cast<int>(test::read_result(second).size()));
  EXPECT_EQ(report->rows[1].status, STATUS_DONE);
  EXPECT_EQ(report->rows[1].pages, 3);
  EXPECT_EQ(report->new_products, 1);
  const std::vector<CsvRow> report_file = read_csv(side_file_path(second, REPORT_FILE_PREFIX));
  ASSERT_EQ(report_file.size(), 2u);
  EXPECT_EQ(report_file[1].at("店铺链接"), url("small"));
  EXPECT_EQ(report_file[1].at("状态"), "已完成");
  EXPECT_EQ(report_file[1].at("页数"), "3");

  // A third run that resumes skips both stores: nothing new, no file.
  config_.resume = true;
  test::LogCapture third_log;
  const fs::path third = harvest();
  EXPECT_THAT(third_log.lines(), Contains("本轮没有新品"));
  EXPECT_FALSE(fs::exists(side_file_path(third, NEW_PRODUCTS_FILE_PREFIX)));
  const auto skipped = load_store_report(config_.resolved_db_path());
  ASSERT_EQ(skipped->rows.size(), 2u);
  EXPECT_EQ(report_cells(skipped->rows[0])[10], "本轮跳过（已采完）");
  EXPECT_EQ(report_cells(skipped->rows[0])[1], "已完成");
}

}  // namespace
}  // namespace sg::core
