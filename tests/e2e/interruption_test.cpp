// Harvests from the console that do not run to their end: stopped with Ctrl+C
// (SIGINT), a kill (SIGTERM) or a closed terminal (SIGHUP), or killed
// outright (SIGKILL) at random moments. Whatever happens,
// the next runs continue where the database says, and the result files
// together hold every product of an uninterrupted harvest: none lost, and no
// store recorded as done before its last page.
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/store_queue.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "sample_store/sample_store.h"

namespace sg::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// Products by link; a link met twice must come with the same row.
std::map<std::string, core::Product> by_link(const std::vector<core::Product>& products) {
  std::map<std::string, core::Product> out;
  for (const auto& p : products) {
    auto [it, inserted] = out.emplace(p.link, p);
    EXPECT_TRUE(inserted || it->second == p) << p.link;
  }
  return out;
}

// Every product of every result file of a harvest folder, each file checked
// for repeated links.
std::map<std::string, core::Product> all_results(const ConsoleHarvest& h) {
  std::vector<core::Product> all;
  for (const auto& file : h.result_files()) {
    const auto rows = read_result(file);
    std::set<std::string> links;
    for (const auto& p : rows) EXPECT_TRUE(links.insert(p.link).second) << "twice in " << file << ": " << p.link;
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return by_link(all);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class InterruptionTest : public ::testing::Test {
 protected:
  std::string url(std::string_view key) { return core::normalize_store_url(store_.store_url(key)); }
  std::map<std::string, core::StoreState> stores(const ConsoleHarvest& h) {
    std::map<std::string, core::StoreState> out;
    for (const auto& s : h.stores()) out[s.url] = s;
    return out;
  }
  // Kills a harvest of the long store once a few of its pages were opened:
  // the killed run's result file and the last page it recorded.
  void kill_during_long_store(ConsoleHarvest& harvest, std::string& csv, int& recorded) {
    auto killed = harvest.start(store_args({url("long")}));
    ASSERT_TRUE(eventually([&] { return store_.pages_opened("long").size() >= 3; })) << killed->out();
    killed->send(SIGKILL);
    ASSERT_EQ(killed->wait(10s), -SIGKILL);
    csv = line_value(killed->out(), "本轮结果文件：");
    recorded = stores(harvest).at(url("long")).last_page;
    ASSERT_GE(recorded, 2);
  }
  SampleStore store_;
};

TEST_F(InterruptionTest, CtrlCStopsWithItsResultWrittenAndTheNextRunContinuesTheStore) {
  ConsoleHarvest harvest({.max_pages = 30});
  const auto args = store_args({url("small"), url("long")});
  auto process = harvest.start(args);
  ASSERT_TRUE(eventually([&] { return store_.pages_opened("long").size() >= 4; })) << process->out();
  process->send(SIGINT);
  const std::optional<int> status = process->wait(10s);
  ASSERT_TRUE(status.has_value()) << process->out();
  EXPECT_EQ(*status, 130) << process->out() << process->err();

  const std::string out = process->out();
  const auto lines = output_lines(out);
  auto interrupted = std::find(lines.begin(), lines.end(), "⚠ 已中断。进度已写入数据库，重跑会自动续采。");
  ASSERT_NE(interrupted, lines.end()) << out;
  EXPECT_EQ(*(interrupted - 1), "");
  // The closing export follows the message.
  EXPECT_TRUE(
      std::any_of(interrupted, lines.end(), [](const std::string& l) { return l.rfind("  CSV 已更新：", 0) == 0; }));
  const std::string first_csv = line_value(out, "本轮结果文件：");
  const core::StoreState stopped = stores(harvest).at(url("long"));
  EXPECT_EQ(core::to_text(stopped.status), "pending");
  ASSERT_GE(stopped.last_page, 3);
  ExpectedHarvest so_far(store_.catalog());
  so_far.add_pages("small", page_range(1, 3)).add_pages("long", page_range(1, stopped.last_page));
  EXPECT_EQ(read_result(first_csv), as_stored(so_far.products()));

  // The rerun skips the done store and continues the other after its last
  // saved page, clicking its way back there.
  const std::size_t before = store_.pages_opened("long").size();
  const ConsoleResult rerun = harvest.run(args);
  ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  EXPECT_THAT(output_lines(rerun.out), Contains("[1/2] 跳过（已完成）：" + url("small")));
  EXPECT_THAT(rerun.out, HasSubstr("断点续采：从第 " + std::to_string(stopped.last_page + 1) + " 页继续"));
  const auto opened = store_.pages_opened("long");
  const std::vector<int> second_run(opened.begin() + static_cast<long>(before), opened.end());
  EXPECT_EQ(second_run, page_range(1, 24));
  EXPECT_EQ(core::to_text(stores(harvest).at(url("long")).status), "done");
  EXPECT_EQ(stores(harvest).at(url("long")).note, "已到末页");

  ExpectedHarvest whole(store_.catalog());
  whole.add_pages("small", page_range(1, 3)).add_pages("long", page_range(1, 24));
  EXPECT_EQ(all_results(harvest), by_link(as_stored(whole.products())));
  EXPECT_EQ(harvest.result_files().size(), 2u);
}

// A kill (SIGTERM) or a closed terminal (SIGHUP) stops a harvest as Ctrl+C
// does, closing steps included, with the status of its signal. With the
// terminal gone every write to it fails; that must not end the program before
// its result file is written.
TEST_F(InterruptionTest, TermAndHangupStopLikeCtrlCWithTheirOwnStatus) {
  struct Case {
    int signal;
    int status;
    ConsoleOutput output;
  };
  for (const Case& c : {Case{SIGTERM, 143, ConsoleOutput::kFile}, Case{SIGHUP, 129, ConsoleOutput::kFile},
                        Case{SIGHUP, 129, ConsoleOutput::kClosedPipe}}) {
    SCOPED_TRACE("signal " + std::to_string(c.signal));
    ConsoleHarvest harvest({.max_pages = 30});
    const std::size_t before = store_.pages_opened("long").size();
    auto process = harvest.start(store_args({url("long")}), c.output);
    ASSERT_TRUE(eventually([&] { return store_.pages_opened("long").size() >= before + 3; }))
        << process->out() << process->err();
    process->send(c.signal);
    const std::optional<int> status = process->wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status) << process->out() << process->err();

    const core::StoreState stopped = stores(harvest).at(url("long"));
    EXPECT_EQ(core::to_text(stopped.status), "pending");
    ASSERT_GE(stopped.last_page, 2);
    core::StoreRepo repo(harvest.data_dir() / "harvest.db");
    const std::optional<core::RunRecord> run = repo.latest_run();
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->finished_at.empty()) << "the run was not finished";
    ExpectedHarvest so_far(store_.catalog());
    so_far.add_pages("long", page_range(1, stopped.last_page));
    EXPECT_EQ(read_result(run->csv_path), as_stored(so_far.products()));
    if (c.output == ConsoleOutput::kClosedPipe) continue;

    const auto lines = output_lines(process->out());
    auto interrupted = std::find(lines.begin(), lines.end(), "⚠ 已中断。进度已写入数据库，重跑会自动续采。");
    ASSERT_NE(interrupted, lines.end()) << process->out();
    EXPECT_TRUE(
        std::any_of(interrupted, lines.end(), [](const std::string& l) { return l.rfind("  CSV 已更新：", 0) == 0; }));
  }
}

TEST_F(InterruptionTest, CtrlCWhileTheServerHoldsAPageEndsTheRunAtOnce) {
  // Page 2 of the second store would take 30 s to come.
  store_.add_rule("slow?store=url&page=2&seconds=30");
  ConsoleHarvest harvest({.max_pages = 30});
  auto process = harvest.start(store_args({url("small"), url("url")}));
  ASSERT_TRUE(eventually([&] { return store_.pages_opened("url").size() >= 2; })) << process->out();
  std::this_thread::sleep_for(300ms);
  const auto pressed = std::chrono::steady_clock::now();
  process->send(SIGINT);
  const std::optional<int> status = process->wait(30s);
  ASSERT_TRUE(status.has_value()) << process->out();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 5s);
  EXPECT_EQ(*status, 130) << process->out() << process->err();

  // Every page before the held one is in the database and the result file.
  const core::StoreState held = stores(harvest).at(url("url"));
  EXPECT_EQ(core::to_text(held.status), "pending");
  EXPECT_EQ(held.last_page, 1);
  ExpectedHarvest so_far(store_.catalog());
  so_far.add_pages("small", page_range(1, 3)).add_pages("url", {1});
  EXPECT_EQ(read_result(line_value(process->out(), "本轮结果文件：")), as_stored(so_far.products()));
}

TEST_F(InterruptionTest, AKilledRunsProductsReachItsOwnResultFileBeforeTheNextRunPrunesThem) {
  ConsoleHarvest harvest({.max_pages = 5});
  std::string first_csv;
  int recorded = 0;
  ASSERT_NO_FATAL_FAILURE(kill_during_long_store(harvest, first_csv, recorded));

  const ConsoleResult next = harvest.run(store_args({url("long")}));
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_THAT(next.out, HasSubstr("上一轮采集未正常结束，已按库内商品补写其结果文件：" + first_csv));
  ExpectedHarvest killed_run(store_.catalog());
  killed_run.add_pages("long", page_range(1, recorded));
  EXPECT_EQ(read_result(first_csv), as_stored(killed_run.products()));
  // The new run has a file of its own.
  EXPECT_NE(line_value(next.out, "本轮结果文件："), first_csv);
  EXPECT_EQ(harvest.result_files().size(), 2u);
}

TEST_F(InterruptionTest, AKilledRunsFileThatCannotBeWrittenNowDoesNotHoldUpTheNextRun) {
  ConsoleHarvest harvest({.max_pages = 5});
  std::string first_csv;
  int recorded = 0;
  ASSERT_NO_FATAL_FAILURE(kill_during_long_store(harvest, first_csv, recorded));
  // Its result path is a folder now.
  std::filesystem::remove(first_csv);
  std::filesystem::create_directory(first_csv);

  const ConsoleResult next = harvest.run(store_args({url("tiny")}));
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  const std::string told = "上一轮的结果文件写不进去（Is a directory：" + first_csv + "），其商品已另存到：";
  std::string saved_to;
  for (const std::string& line : output_lines(next.out)) {
    if (const auto at = line.find(told); at != std::string::npos) saved_to = line.substr(at + told.size());
  }
  ASSERT_FALSE(saved_to.empty()) << next.out;
  ExpectedHarvest killed_run(store_.catalog());
  killed_run.add_pages("long", page_range(1, recorded));
  EXPECT_EQ(read_result(saved_to), as_stored(killed_run.products()));
  const std::string own = line_value(next.out, "本轮结果文件：");
  EXPECT_NE(own, saved_to);
  ExpectedHarvest tiny(store_.catalog());
  tiny.add_pages("tiny", {1});
  EXPECT_EQ(read_result(own), as_stored(tiny.products()));
}

// Kills the console program at random moments of a harvest, then reruns it
// until every store is finished.
TEST_F(InterruptionTest, KilledAtRandomMomentsNoProductIsLostAndNoStoreEndsEarly) {
  const std::vector<std::string> keys = {"small", "tiny"};
  const std::map<std::string, int> last_pages = {{url("small"), 3}, {url("tiny"), 1}};
  const auto args = store_args({url("small"), url("tiny")});
  ExpectedHarvest whole(store_.catalog());
  whole.add_pages("small", page_range(1, 3)).add_pages("tiny", {1});
  const auto want = by_link(as_stored(whole.products()));

  // An uninterrupted harvest, for the time it takes.
  const auto start = std::chrono::steady_clock::now();
  {
    ConsoleHarvest reference;
    ASSERT_EQ(reference.run(args).status, 0);
    ASSERT_EQ(all_results(reference), want);
  }
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  // A kill right after a store's last page was recorded, before the store was
  // marked done, makes the rerun look for a page beyond it (as a resume
  // must), so such a store may end later than its last page, with the note
  // of whatever it found there ("点击翻页已到末页" and the like), but never
  // earlier.
  auto check_no_early_done = [&](const ConsoleHarvest& h, const std::string& when) {
    for (const auto& s : h.stores()) {
      if (core::to_text(s.status) != "done") continue;
      EXPECT_GE(s.last_page, last_pages.at(s.url)) << when << ": " << s.url << " done early";
    }
  };

  std::mt19937 rng(20240607);
  std::uniform_int_distribution<long> moment(0, full.count());
  constexpr int kTrials = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ConsoleHarvest harvest;
    auto victim = harvest.start(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));
    victim->send(SIGKILL);
    ASSERT_TRUE(victim->wait(10s).has_value());
    check_no_early_done(harvest, "after the kill");

    bool finished = false;
    for (int rerun = 0; rerun < 3 && !finished; ++rerun) {
      const ConsoleResult r = harvest.run(args);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      check_no_early_done(harvest, "after a rerun");
      finished = true;
      for (const auto& s : harvest.stores()) finished = finished && core::to_text(s.status) == "done";
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(all_results(harvest), want);
  }
}

}  // namespace
}  // namespace sg::test
