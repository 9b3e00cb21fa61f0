// Harvests of the sample store from the console, end to end: the real
// console program, a real headless Chromium, a real SQLite file and real
// result files. What the result file must hold is worked out from the sample
// store's catalog with the real filter rules, for the pages the store served.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/store_queue.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ConsoleHarvestTest : public ::testing::Test {
 protected:
  std::string url(std::string_view key) { return core::normalize_store_url(store_.store_url(key)); }
  std::vector<std::string> urls(std::initializer_list<std::string_view> keys) {
    std::vector<std::string> out;
    for (auto k : keys) out.push_back(url(k));
    return out;
  }
  // The kept products of every page each store served, in queue order.
  std::vector<core::Product> expected(std::initializer_list<std::string_view> keys) {
    ExpectedHarvest e(store_.catalog());
    for (auto k : keys) e.add_pages(k, store_.pages_opened(k));
    return as_stored(e.products());
  }
  std::map<std::string, core::StoreState> stores(const ConsoleHarvest& h) {
    std::map<std::string, core::StoreState> out;
    for (const auto& s : h.stores()) out[s.url] = s;
    return out;
  }
  static int count_lines(const std::string& out, const std::string& prefix) {
    const auto lines = output_lines(out);
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  SampleStore store_;
};

TEST_F(ConsoleHarvestTest, AQueueEndsEveryStoreAsSpecifiedAndTheCsvHoldsExactlyTheKeptProducts) {
  ConsoleHarvest harvest;
  const std::initializer_list<std::string_view> keys = {"url",    "zerosold", "prefilter", "empty",
                                                        "switch", "click",    "long"};
  std::vector<std::string> queue;
  for (auto k : keys) queue.push_back(url(k));
  const ConsoleResult r = harvest.run(store_args(queue));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const auto lines = output_lines(r.out);
  EXPECT_THAT(lines, Contains("店铺队列：7 家  |  单店最多 10 页  |  页间延时 0.0~0.0s"));
  for (std::size_t i = 0; i < queue.size(); ++i) {
    EXPECT_THAT(lines, Contains("[" + std::to_string(i + 1) + "/7] " + queue[i]));
  }
  EXPECT_EQ(count_lines(r.out, "  CSV 已更新："), 8);  // after every store and at the end
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "全部完成。");

  auto s = stores(harvest);
  auto status_note = [&](std::string_view key) {
    const auto& st = s.at(url(key));
    return std::make_pair(std::string(core::to_text(st.status)), st.note);
  };
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(status_note("url"), (P{"done", "已到末页"}));
  EXPECT_EQ(status_note("zerosold"), (P{"done", "销量降序已无有效商品（连续 2 页 0 销量）"}));
  EXPECT_EQ(core::to_text(s.at(url("prefilter")).status), "abandoned");
  EXPECT_THAT(s.at(url("prefilter")).note, StartsWith("连续 8 页入库率低于 0%（累计入库率 "));
  EXPECT_EQ(status_note("empty"), (P{"abandoned", "连续 2 页解析出 0 条商品（页面结构异常或被拦截）"}));
  EXPECT_EQ(status_note("switch"), (P{"done", "点击翻页已到末页"}));
  EXPECT_EQ(status_note("click"), (P{"done", "已到末页"}));
  EXPECT_EQ(status_note("long"), (P{"done", "达到上限 10 页"}));
  EXPECT_EQ(s.at(url("long")).last_page, 10);

  // URL paging, then the switch store's retry in click mode, which holds for
  // the rest of the run.
  EXPECT_THAT(store_.pages_opened("url"), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(store_.pages_opened("switch"), ElementsAre(1, 1, 1, 2, 3, 4));
  EXPECT_THAT(store_.pages_opened("click"), ElementsAre(1, 2, 3, 4, 5, 6));

  const std::string csv = line_value(r.out, "本轮结果文件：");
  ASSERT_EQ(harvest.result_files(), std::vector<std::filesystem::path>{csv});
  EXPECT_EQ(read_result(csv), expected(keys));

  // The abandoned stores are reported for a retry.
  EXPECT_THAT(lines, Contains("本轮有 2 家店铺采集失败："));
  EXPECT_THAT(lines, Contains("  - " + url("empty") + "  → 连续 2 页解析出 0 条商品（页面结构异常或被拦截）"));
  EXPECT_THAT(lines, Contains("  重采：界面「结果」页点「一键重采失败店铺」，或命令行加 --retry-failed 重采。"));
}

TEST_F(ConsoleHarvestTest, LaterRunsSkipDoneStoresRetryFailedOnesIntoTheSameFileAndRestartOnRequest) {
  ConsoleHarvest harvest;
  // A strict prefilter gives up on the long store as soon as it may.
  std::vector<std::string> strict = store_args(urls({"tiny", "long"}));
  strict.insert(strict.end(), {"--min-rate", "0.9", "--low-pages", "1"});
  const ConsoleResult first = harvest.run(strict);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string csv = line_value(first.out, "本轮结果文件：");
  const core::StoreState given_up = stores(harvest).at(url("long"));
  ASSERT_EQ(core::to_text(given_up.status), "abandoned");
  ASSERT_THAT(given_up.note, StartsWith("连续 "));
  const auto first_products = read_result(csv);
  EXPECT_EQ(first_products, expected({"tiny", "long"}));

  // The retry queues only the failed store, resumes it after its last page
  // and adds its products to the previous run's file.
  const ConsoleResult retry = harvest.run({"--retry-failed"});
  ASSERT_EQ(retry.status, 0) << retry.out << retry.err;
  EXPECT_THAT(output_lines(retry.out), Contains("重采：结果补进 " + csv));
  EXPECT_THAT(output_lines(retry.out), Contains("[1/1] " + url("long")));
  EXPECT_EQ(retry.out.find("本轮结果文件："), std::string::npos);
  EXPECT_EQ(harvest.result_files(), std::vector<std::filesystem::path>{csv});
  const core::StoreState retried = stores(harvest).at(url("long"));
  EXPECT_EQ(core::to_text(retried.status), "done");
  EXPECT_EQ(retried.note, "达到上限 10 页");
  EXPECT_EQ(retried.last_page, given_up.last_page + 10);
  ExpectedHarvest both(store_.catalog());
  both.add_pages("tiny", {1}).add_pages("long", page_range(1, retried.last_page));
  EXPECT_EQ(read_result(csv), as_stored(both.products()));
  EXPECT_GT(read_result(csv).size(), first_products.size());

  // A plain rerun skips what is done; with export_every_store off the file is
  // written once, at the end.
  harvest.write_config({.export_every_store = false});
  const ConsoleResult again = harvest.run(store_args(urls({"tiny", "long"})));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(output_lines(again.out), Contains("[1/2] 跳过（已完成）：" + url("tiny")));
  EXPECT_THAT(output_lines(again.out), Contains("[2/2] 跳过（已完成）：" + url("long")));
  EXPECT_EQ(count_lines(again.out, "  CSV 已更新："), 1);
  const std::string empty_csv = line_value(again.out, "本轮结果文件：");
  EXPECT_NE(empty_csv, csv);
  EXPECT_THAT(read_result(empty_csv), IsEmpty());

  // --no-resume crawls a done store again from page 1.
  const std::size_t tiny_visits = store_.pages_opened("tiny").size();
  const ConsoleResult restart = harvest.run({"--no-resume", "--store", url("tiny")});
  ASSERT_EQ(restart.status, 0) << restart.out;
  EXPECT_THAT(output_lines(restart.out), Contains("[1/1] " + url("tiny")));
  EXPECT_EQ(store_.pages_opened("tiny").size(), tiny_visits + 1);
  EXPECT_EQ(count_lines(restart.out, "  CSV 已更新："), 1);
  ExpectedHarvest tiny(store_.catalog());
  tiny.add_pages("tiny", {1});
  EXPECT_EQ(read_result(line_value(restart.out, "本轮结果文件：")), as_stored(tiny.products()));
  EXPECT_EQ(harvest.result_files().size(), 3u);
}

TEST_F(ConsoleHarvestTest, AResultFileThatCannotBeReplacedNeverStopsTheRunItsProductsGoBesideIt) {
  ConsoleHarvest harvest;
  // A folder where the result file should be: no export can replace it.
  std::filesystem::create_directories(harvest.data_dir() / "result.csv");
  std::vector<std::string> args = store_args(urls({"tiny", "small"}));
  args.insert(args.end(), {"--out", "data/result.csv"});
  const ConsoleResult r = harvest.run(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string csv = line_value(r.out, "本轮结果文件：");
  const std::string beside = (harvest.data_dir() / "result_2.csv").string();
  EXPECT_EQ(std::filesystem::path(csv), harvest.data_dir() / "result.csv");
  const auto lines = output_lines(r.out);
  auto log_lines = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() == 10 + text.size() && l.compare(10, std::string::npos, text) == 0;
    });
  };
  // Skipped after each store, one warning each; written beside it at the end.
  EXPECT_EQ(log_lines("结果文件正被其它程序占用（多半是表格软件开着它）：" + csv + "，关掉它后会自动补写"), 2);
  EXPECT_EQ(log_lines("结果文件被其它程序占用：" + csv + "；本轮结果已另存到：" + beside), 1);
  EXPECT_EQ(count_lines(r.out, "  CSV 已更新："), 0);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "全部完成。");
  EXPECT_EQ(read_result(beside), expected({"tiny", "small"}));
  EXPECT_EQ(core::StoreRepo(harvest.data_dir() / "harvest.db").latest_run()->csv_path, beside);
}

TEST_F(ConsoleHarvestTest, ABlockUnderAbortEndsTheRunBeforeTheNextStore) {
  ConsoleHarvest harvest({.login_check = true});
  store_.add_rule("captcha?store=small&page=1");
  const ConsoleResult r = harvest.run(store_args(urls({"prefilter", "small", "tiny"})));
  EXPECT_EQ(r.status, 2) << r.out << r.err;

  const auto lines = output_lines(r.out);
  // The login check probes the first store in the harvest's own browser.
  EXPECT_THAT(lines, Contains("[登录检查] 先用店铺页探一下是否已登录 ..."));
  EXPECT_THAT(lines, Contains("  [OK] 已登录，店铺页可直接访问。"));
  const std::string rule(68, '=');
  auto banner = std::find(lines.begin(), lines.end(), "⚠ 撞上反爬拦截，已终止整轮采集（未继续请求其它店铺）");
  ASSERT_NE(banner, lines.end()) << r.out;
  EXPECT_EQ(*(banner - 1), rule);
  EXPECT_EQ(*(banner - 2), "");
  EXPECT_THAT(*(banner + 1), StartsWith("  反爬拦截未解决："));
  EXPECT_EQ(*(banner + 2), "  进度已写入数据库，人工在浏览器里过掉验证后重新运行即可续采。");
  EXPECT_EQ(*(banner + 3), "  若频繁触发，建议：加大 --delay、降低单次店铺数，或改用 --on-block wait。");
  EXPECT_EQ(*(banner + 4), rule);
  EXPECT_THAT(lines, Contains("本轮有 1 家店铺采集失败："));
  EXPECT_EQ(r.out.find("全部完成。"), std::string::npos);

  // The third store was never requested; the blocked one keeps its status.
  EXPECT_THAT(store_.pages_opened("tiny"), IsEmpty());
  EXPECT_THAT(store_.pages_opened("small"), ElementsAre(1));
  EXPECT_EQ(core::to_text(stores(harvest).at(url("small")).status), "pending");
  EXPECT_EQ(stores(harvest).at(url("small")).pages_done, 0);
  EXPECT_EQ(read_result(line_value(r.out, "本轮结果文件：")), expected({"prefilter"}));
}

TEST_F(ConsoleHarvestTest, ABlockUnderWaitResumesOnceThePageClears) {
  // The check stays until after the wait for cards (20 s) has given up on
  // the page, and goes away during the first wait of the policy.
  ConsoleHarvest harvest({.on_block = "wait", .block_wait = 5, .block_retry = 5});
  store_.add_rule("captcha?store=small&page=1&clear_after=23");
  const ConsoleResult r = harvest.run(store_args(urls({"small", "tiny"})));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  ⚠ 检测到反爬拦截："));
  EXPECT_THAT(r.out, HasSubstr("  >>> 请在弹出的 Chrome 窗口里完成滑动验证 <<<"));

  auto s = stores(harvest);
  // Crawled to its end, but a store that met a block is never recorded as done.
  EXPECT_EQ(core::to_text(s.at(url("small")).status), "abandoned");
  EXPECT_EQ(s.at(url("small")).note, "已到末页；本轮曾遇反爬拦截，未确认采完，需重试");
  EXPECT_EQ(s.at(url("small")).last_page, 3);
  EXPECT_EQ(core::to_text(s.at(url("tiny")).status), "done");
  ExpectedHarvest e(store_.catalog());
  e.add_pages("small", page_range(1, 3)).add_pages("tiny", {1});
  EXPECT_EQ(read_result(line_value(r.out, "本轮结果文件：")), as_stored(e.products()));
}

}  // namespace
}  // namespace sg::test
