// The harvest run in a real headless Chromium against the sample store, with a
// real SQLite file and real result files, as each front end runs it: what it
// tells its observer and in which order, and what each choice of
// HarvestRunOptions changes (giving up at a block, a failed export, the login
// check before the run, a stop between stores, a browser the run started).
#include "core/harvest/harvest_run.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/chromium_fixture.h"
#include "core/browser/chrome_launcher.h"
#include "core/store/store_queue.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "sample_store/sample_store.h"
#include "support/held_file.h"
#include "support/never_ready_browser.h"
#include "support/process_util.h"

namespace sg::core {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The login page the engine's own login check opens: the sample store's, on
// a port chosen before anything reads the marketplace settings. Named by
// "localhost", so that the login host's rule of block detection never takes
// the store's own pages on 127.0.0.1 for login pages.
const int kLoginStorePort = test::login_store_port();

// Every event, as one line of text, in order.
class Recorder : public HarvestObserver {
 public:
  std::vector<std::string> events;
  std::vector<std::string> store_events;  // started / skipped / crawling / finished only
  std::vector<StoreFinished> finished;
  std::optional<RunSummary> summary;
  std::vector<std::string> errors;
  std::function<void(const std::string& url, int pages)> on_progress;
  std::function<void(const StoreRef&)> after_store;

  void on_browser_ready(int, bool reused) override {
    add(std::string("browser_ready ") + (reused ? "reused" : "started"));
  }
  void on_connected(int, std::string_view) override { add("connected"); }
  void on_login_checked(const LoginProbe& probe) override {
    add(std::string("login_checked ") + (probe.outcome == LoginProbe::Outcome::login_required ? "required" : "ok"));
  }
  void on_login_required(const std::string& url) override { add("login_required " + url); }
  void on_caught_up(const fs::path&, std::size_t) override { add("caught_up"); }
  void on_run_begun(const RunBegun& run) override {
    begun = run;
    add(std::string("run_begun ") + (run.reused ? "reused" : "new"));
  }
  void on_legacy_products(long long) override { add("legacy"); }
  void on_queue_begun(const QueueBegun& q) override { add("queue " + std::to_string(q.stores)); }
  void on_store_started(const StoreRef& s) override { add_store("started", s); }
  void on_store_skipped(const StoreRef& s) override { add_store("skipped", s); }
  void on_store_crawling(const StoreRef& s, const StoreState&) override { add_store("crawling", s); }
  void on_store_finished(const StoreRef& s, const StoreFinished& f) override {
    finished.push_back(f);
    add_store("finished", s);
    if (after_store) after_store(s);
  }
  void on_page_progress(const std::string& url, int pages, int, int) override {
    ++progress_events;
    if (on_progress) on_progress(url, pages);
  }
  void on_totals(long long total) override { last_total = total; }
  void on_block_required(const std::string&, const std::string&) override { add("block_required"); }
  void on_block_cleared() override { add("block_cleared"); }
  void on_export_written(const fs::path&, std::size_t rows) override { add("export " + std::to_string(rows)); }
  void on_export_failed(const fs::path&, const std::string& error) override {
    errors.push_back(error);
    add("export_failed");
  }
  void on_export_held(const fs::path&) override { add("export_held"); }
  void on_export_moved(const fs::path& held, const fs::path& written, std::size_t rows) override {
    add("export_moved " + held.filename().string() + " " + written.filename().string() + " " + std::to_string(rows));
  }
  void on_failed_stores(const std::vector<StoreState>& s) override { add("failed_stores " + std::to_string(s.size())); }
  void on_warning(RunWarning, const std::string& error) override { errors.push_back(error); }
  void on_outcome(RunOutcome outcome, const std::string&) override {
    add("outcome " + std::to_string(static_cast<int>(outcome)));
  }
  void on_run_finished(const RunSummary& s) override {
    summary = s;
    add("run_finished");
  }

  std::optional<RunBegun> begun;
  int progress_events = 0;
  long long last_total = -2;

 private:
  void add(std::string event) { events.push_back(std::move(event)); }
  void add_store(const std::string& what, const StoreRef& s) {
    const std::string line = what + " " + std::to_string(s.index) + "/" + std::to_string(s.total);
    store_events.push_back(line);
    add(line);
  }
};

std::string outcome_event(RunOutcome outcome) { return "outcome " + std::to_string(static_cast<int>(outcome)); }

// A person at the block dialog who always gives the same answer.
class AnsweringHandler : public BlockHandler {
 public:
  explicit AnsweringHandler(BlockAction answer) : answer_(answer) {}
  BlockAction on_block(const std::string&, const std::string&) override { return answer_; }
  void resolve(const std::string&, const std::string&) override {}

 private:
  BlockAction answer_;
};

class HarvestRunTest : public ::testing::Test {
 protected:
  HarvestRunTest() : store_(std::make_unique<test::SampleStore>()) {
    config_.port = test::shared_chromium().port();
    config_.chrome_path = test::nosandbox_wrapper().string();
    config_.headless = true;
    config_.delay = {0, 0};
    config_.max_pages = 10;
    config_.login_check = false;
    config_.db_path = (dir_.path() / "data" / "harvest.db").string();
    config_.out_csv = (dir_.path() / "data" / "result_{stamp}.csv").string();
  }
  void TearDown() override { clear_block_handler(); }

  std::string url(std::string_view key) const { return normalize_store_url(store_->store_url(key)); }
  // The desktop's choices, for a queue of these stores.
  HarvestRunOptions desktop(std::initializer_list<std::string_view> keys) const {
    HarvestRunOptions o;
    for (auto k : keys) o.store_urls.push_back(store_->store_url(k));
    o.login_before_run = true;
    o.export_failure_ends_run = false;
    o.skip_store_on_give_up = true;
    o.report_failed_stores_after_error = false;
    o.stop_launched_browser = true;
    o.stop = std::make_shared<StopFlag>();
    return o;
  }
  HarvestRunOptions console(std::initializer_list<std::string_view> keys) const {
    HarvestRunOptions o;
    for (auto k : keys) o.store_urls.push_back(store_->store_url(k));
    return o;
  }
  std::optional<RunRecord> latest_run() const {
    StoreRepo repo(config_.resolved_db_path());
    return repo.latest_run();
  }

  test::TempDir dir_;
  std::unique_ptr<test::SampleStore> store_;
  HarvestConfig config_;
  Recorder seen_;
};

TEST_F(HarvestRunTest, ARunTellsEveryStepInOrderAndProgressOnlyOnceAPageIsInTheFile) {
  StoreRepo reader(config_.resolved_db_path());
  // Whenever progress is told, the page's counters can already be read from
  // the file by another connection: the page's transaction has committed.
  seen_.on_progress = [&](const std::string& store_url, int pages) {
    EXPECT_EQ(reader.get_store(store_url).value().pages_done, pages) << store_url;
  };
  const RunOutcome outcome = run_harvest(config_, seen_, desktop({"tiny", "small"}));
  ASSERT_EQ(outcome, RunOutcome::kCompleted) << ::testing::PrintToString(seen_.errors);

  ASSERT_GE(seen_.events.size(), 9u);
  EXPECT_THAT(std::vector<std::string>(seen_.events.begin(), seen_.events.begin() + 8),
              ElementsAre("browser_ready reused", "connected", "run_begun new", "legacy", "queue 2", "started 1/2",
                          "crawling 1/2", "finished 1/2"));
  EXPECT_THAT(seen_.events[8], testing::StartsWith("export "));  // after each store
  const std::size_t rows = test::read_result(seen_.begun->csv_path).size();
  EXPECT_THAT(seen_.store_events, ElementsAre("started 1/2", "crawling 1/2", "finished 1/2", "started 2/2",
                                              "crawling 2/2", "finished 2/2"));
  // The outcome, then the closing steps with the final export, then the end.
  EXPECT_THAT(std::vector<std::string>(seen_.events.end() - 3, seen_.events.end()),
              ElementsAre(outcome_event(RunOutcome::kCompleted), "export " + std::to_string(rows), "run_finished"));

  ASSERT_TRUE(seen_.summary);
  EXPECT_EQ(seen_.summary->done_stores, 2);
  EXPECT_EQ(seen_.summary->total, 2);
  EXPECT_EQ(seen_.summary->rows, static_cast<long long>(rows));
  EXPECT_EQ(seen_.summary->failed_stores, 0u);
  EXPECT_EQ(seen_.last_total, static_cast<long long>(rows));
  EXPECT_GE(seen_.progress_events, 4);  // a page of tiny, three of small, and their final statuses
  EXPECT_EQ(seen_.finished[0].status, STATUS_DONE);
  test::ExpectedHarvest both(store_->catalog());
  both.add_pages("tiny", {1}).add_pages("small", test::page_range(1, 3));
  EXPECT_EQ(test::read_result(seen_.begun->csv_path), test::as_stored(both.products()));
  EXPECT_FALSE(latest_run()->finished_at.empty());
  // The browser was found running: it is left so.
  EXPECT_TRUE(is_port_open(config_.port));
}

TEST_F(HarvestRunTest, GivingUpAtABlockSkipsTheStoreOrEndsTheRun) {
  struct Case {
    bool skip_store;
    RunOutcome outcome;
    std::size_t tiny_pages;
  };
  for (const Case& c : {Case{true, RunOutcome::kCompleted, 1}, Case{false, RunOutcome::kInterrupted, 0}}) {
    SCOPED_TRACE(c.skip_store ? "skips the store" : "ends the run");
    store_ = std::make_unique<test::SampleStore>();
    store_->add_rule("captcha?store=small&page=1");
    config_.db_path = (dir_.path() / (c.skip_store ? "skip.db" : "end.db")).string();
    config_.block_handler = std::make_shared<AnsweringHandler>(BlockAction::kQuit);
    Recorder seen;
    HarvestRunOptions options = console({"small", "tiny"});
    options.skip_store_on_give_up = c.skip_store;
    EXPECT_EQ(run_harvest(config_, seen, options), c.outcome);
    EXPECT_THAT(seen.events, Contains("block_required"));
    EXPECT_EQ(store_->pages_opened("tiny").size(), c.tiny_pages);
    if (c.skip_store) {
      ASSERT_EQ(seen.finished.size(), 2u);
      EXPECT_EQ(seen.finished[0].end, StoreEnd::kGaveUp);
      EXPECT_THAT(seen.finished[0].error, HasSubstr("用户选择放弃（原因："));
    } else {
      EXPECT_THAT(seen.finished, IsEmpty());
    }
    // Either way the run is closed: exported and finished.
    EXPECT_THAT(seen.events, Contains(HasSubstr("export ")));
    EXPECT_FALSE(latest_run()->finished_at.empty());
  }
  // The handler in force before the run is in force again.
  EXPECT_EQ(get_block_handler(), nullptr);
}

TEST_F(HarvestRunTest, AFailedExportGoesOnOrEndsTheRun) {
  // A result path below a regular file can never be written.
  const fs::path blocker = dir_.path() / "not_a_folder";
  std::ofstream(blocker) << "x";
  config_.out_csv = (blocker / "result_{stamp}.csv").string();
  test::ExpectedHarvest two(store_->catalog());
  two.add_pages("tiny", {1}).add_pages("small", test::page_range(1, 3));

  // The desktop's choice: the run goes on to its end, but with its products
  // in no file it stays unfinished, so that the next run writes them before
  // it prunes them.
  const RunOutcome outcome = run_harvest(config_, seen_, desktop({"tiny", "small"}));
  EXPECT_EQ(outcome, RunOutcome::kCompleted);
  EXPECT_THAT(seen_.store_events, Contains("finished 2/2"));
  EXPECT_EQ(std::count(seen_.events.begin(), seen_.events.end(), "export_failed"), 3);
  ASSERT_TRUE(seen_.summary);
  EXPECT_EQ(seen_.summary->rows, -1);
  EXPECT_TRUE(latest_run()->finished_at.empty());

  // Once the path can be written, the next run (its one store done already)
  // catches the failed run up before pruning its products.
  const fs::path unwritten = seen_.begun->csv_path;
  fs::remove(blocker);
  fs::create_directory(blocker);
  Recorder next;
  ASSERT_EQ(run_harvest(config_, next, desktop({"tiny"})), RunOutcome::kCompleted);
  EXPECT_THAT(std::vector<std::string>(next.events.begin(), next.events.begin() + 4),
              ElementsAre("browser_ready reused", "connected", "caught_up", "run_begun new"));
  EXPECT_EQ(test::read_result(unwritten), test::as_stored(two.products()));
  EXPECT_FALSE(latest_run()->finished_at.empty());

  // The console's choice: the error ends the run after the closing steps.
  // They all run (the failed stores are reported), and the run stays
  // unfinished as well.
  fs::remove_all(blocker);
  std::ofstream(blocker) << "x";
  StoreRepo(config_.resolved_db_path()).upsert_store("https://failed.example/store/1", STATUS_ABANDONED);
  Recorder console_seen;
  EXPECT_THROW(run_harvest(config_, console_seen, console({"url", "tiny"})), std::exception);
  EXPECT_THAT(console_seen.store_events, ElementsAre("started 1/2", "crawling 1/2", "finished 1/2"));
  EXPECT_EQ(std::count(console_seen.events.begin(), console_seen.events.end(), "export_failed"), 2);
  EXPECT_THAT(console_seen.events, Contains(outcome_event(RunOutcome::kFailed)));
  EXPECT_THAT(console_seen.events, Contains("failed_stores 1"));
  EXPECT_FALSE(console_seen.summary);
  EXPECT_TRUE(latest_run()->finished_at.empty());
}

TEST_F(HarvestRunTest, AHeldResultFileNeverStopsTheRunAndIsCaughtUpOrWrittenBeside) {
#ifdef _WIN32
  // Held open by another program, as a spreadsheet program holds it.
  std::optional<test::HeldFile> spreadsheet;
  auto hold = [&](const fs::path& csv) { spreadsheet.emplace(csv); };
  auto let_go = [&](const fs::path&) { spreadsheet.reset(); };
  auto still_held = [&](const fs::path& csv) { return spreadsheet && fs::is_regular_file(csv); };
#else
  // A folder in the result file's place: it cannot be replaced, as a file a
  // spreadsheet holds open on Windows cannot; root meets it too.
  auto hold = [](const fs::path& csv) {
    fs::remove(csv);
    fs::create_directory(csv);
  };
  auto let_go = [](const fs::path& csv) { fs::remove(csv); };
  auto still_held = [](const fs::path& csv) { return fs::is_directory(csv); };
#endif
  test::ExpectedHarvest three(store_->catalog());
  three.add_pages("tiny", {1}).add_pages("small", test::page_range(1, 3)).add_pages("url", test::page_range(1, 5));
  const std::size_t all = three.products().size();

  // Held for the second store's export, let go before the third's: the run
  // goes on, and the third export writes everything.
  seen_.after_store = [&](const StoreRef& s) {
    if (s.index == 2) hold(seen_.begun->csv_path);
    if (s.index == 3) let_go(seen_.begun->csv_path);
  };
  ASSERT_EQ(run_harvest(config_, seen_, console({"tiny", "small", "url"})), RunOutcome::kCompleted);
  const fs::path csv = seen_.begun->csv_path;
  EXPECT_EQ(std::count(seen_.events.begin(), seen_.events.end(), "export_held"), 1);
  EXPECT_THAT(seen_.events, Not(Contains(HasSubstr("export_failed"))));
  EXPECT_EQ(std::count(seen_.events.begin(), seen_.events.end(), "export " + std::to_string(all)), 2);
  EXPECT_EQ(test::read_result(csv), test::as_stored(three.products()));

  // Held to the end (a retry into the same run): the run's products go
  // beside it, the run's record names that file, and the run ends as usual.
  StoreRepo(config_.resolved_db_path()).reset_store(url("tiny"));
  hold(csv);
  Recorder held;
  HarvestRunOptions retry = desktop({"tiny"});
  retry.reuse_run = true;
  ASSERT_EQ(run_harvest(config_, held, retry), RunOutcome::kCompleted);
  const fs::path beside = csv.parent_path() / (csv.stem().string() + "_2.csv");
  EXPECT_THAT(held.events, Contains("export_held"));
  EXPECT_THAT(held.events, Contains("export_moved " + csv.filename().string() + " " + beside.filename().string() + " " +
                                    std::to_string(all)));
  EXPECT_THAT(held.events, Not(Contains(HasSubstr("export_failed"))));
  ASSERT_TRUE(held.summary);
  EXPECT_EQ(held.summary->csv_path, beside);
  EXPECT_EQ(held.summary->rows, static_cast<long long>(all));
  EXPECT_EQ(test::read_result(beside), test::as_stored(three.products()));
  EXPECT_TRUE(still_held(csv));
  EXPECT_EQ(latest_run()->csv_path, beside.string());
  EXPECT_FALSE(latest_run()->finished_at.empty());
}

TEST_F(HarvestRunTest, ALoginCheckBeforeTheRunThatFailsCreatesNoRunAndPrunesNothing) {
  test::SampleStore::Options at_login_port;
  at_login_port.port = kLoginStorePort;
  store_ = std::make_unique<test::SampleStore>(at_login_port);
  {
    StoreRepo earlier(config_.resolved_db_path(), "earlier");
    earlier.start_run("earlier", (dir_.path() / "earlier.csv").string());
    Product p;
    p.link = "https://h/item/1.html";
    earlier.save_products({p}, "s");
  }
  config_.login_check = true;
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "before the run" : "after the run began");
    store_->add_rule("login?store=tiny");
    Recorder seen;
    HarvestRunOptions options = desktop({"tiny"});
    options.login_before_run = before;
    options.login_timeout = 1.0;
    EXPECT_EQ(run_harvest(config_, seen, options), RunOutcome::kLoginFailed);
    EXPECT_THAT(seen.events, Contains("login_checked required"));
    EXPECT_THAT(seen.events, Contains("login_required " + std::string(seller_login_url())));
    EXPECT_THAT(seen.store_events, IsEmpty());
    StoreRepo all(config_.resolved_db_path());
    if (before) {
      EXPECT_EQ(latest_run()->run_id, "earlier");
      EXPECT_EQ(all.count_products(), 1);
      EXPECT_THAT(seen.events, Not(Contains("run_begun new")));
    } else {
      // Begun before the check: recorded, pruned, closed with its empty file.
      EXPECT_NE(latest_run()->run_id, "earlier");
      EXPECT_EQ(all.count_products(), 0);
      EXPECT_THAT(seen.events, Contains("export 0"));
    }
    store_->clear_rules();
  }
}

TEST_F(HarvestRunTest, AStopBetweenStoresEndsTheLoopWithTheFinalExport) {
  HarvestRunOptions options = desktop({"tiny", "small", "url"});
  seen_.after_store = [&](const StoreRef& s) {
    if (s.index == 1) options.stop->set();
  };
  EXPECT_EQ(run_harvest(config_, seen_, options), RunOutcome::kStopped);
  EXPECT_THAT(seen_.store_events, ElementsAre("started 1/3", "crawling 1/3", "finished 1/3"));
  EXPECT_THAT(store_->pages_opened("small"), IsEmpty());
  // The export after the first store, and the final one.
  EXPECT_EQ(std::count_if(seen_.events.begin(), seen_.events.end(),
                          [](const std::string& e) { return e.rfind("export ", 0) == 0; }),
            2);
  ASSERT_TRUE(seen_.summary);
  EXPECT_EQ(seen_.summary->done_stores, 1);
  EXPECT_EQ(seen_.summary->total, 3);
  EXPECT_EQ(seen_.summary->outcome, RunOutcome::kStopped);
}

TEST_F(HarvestRunTest, AStopWhileTheServerHoldsAPageEndsTheRunAtOnce) {
  // Page 2 of the second store would take 30 s to come; the stop button is
  // pressed while it is awaited.
  store_->add_rule("slow?store=url&page=2&seconds=30");
  HarvestRunOptions options = desktop({"tiny", "url"});
  std::chrono::steady_clock::time_point pressed;
  std::thread press([&] {
    while (store_->pages_opened("url").size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pressed = std::chrono::steady_clock::now();
    options.stop->set();
  });
  const RunOutcome outcome = run_harvest(config_, seen_, options);
  const auto ended = std::chrono::steady_clock::now();
  press.join();
  EXPECT_EQ(outcome, RunOutcome::kStopped);
  EXPECT_LT(ended - pressed, std::chrono::seconds(5));

  // The store ended as a stop between pages does; every earlier page is in
  // the database and the result file.
  StoreRepo reader(config_.resolved_db_path());
  const StoreState held = reader.get_store(url("url")).value();
  EXPECT_EQ(held.status, STATUS_ABANDONED);
  EXPECT_EQ(held.note, "用户手动停止");
  EXPECT_EQ(held.last_page, 1);
  ASSERT_TRUE(seen_.summary);
  test::ExpectedHarvest so_far(store_->catalog());
  so_far.add_pages("tiny", {1}).add_pages("url", {1});
  EXPECT_EQ(test::read_result(seen_.summary->csv_path), test::as_stored(so_far.products()));
}

TEST_F(HarvestRunTest, AStopWhileTheBrowserStartsEndsTheRunBeforeItBegins) {
  // A "browser" that starts and never opens its port: the start would wait 40 s.
  const fs::path never_ready = test::write_never_ready_browser(dir_.path(), SG_BINARY_DIR);
  config_.chrome_path = never_ready.string();
  config_.port = test::free_port();
  HarvestRunOptions options = desktop({"tiny"});
  std::thread press([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    options.stop->set();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_harvest(config_, seen_, options), RunOutcome::kStopped);
  press.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(latest_run());  // nothing begun, nothing pruned
}

TEST_F(HarvestRunTest, AnUnexpectedFailureStillExportsAndFinishesTheRun) {
  // The second page's delay fails as nothing in a run is expected to.
  HarvestRunOptions options = desktop({"small"});
  int delays = 0;
  options.page_delay = [&](std::pair<double, double>) -> double {
    if (++delays == 2) throw std::runtime_error("磁盘已满");
    return 0;
  };
  EXPECT_THROW(run_harvest(config_, seen_, options), std::runtime_error);
  EXPECT_THAT(seen_.events, Contains(outcome_event(RunOutcome::kFailed)));
  EXPECT_THAT(seen_.events, Not(Contains(HasSubstr("failed_stores"))));
  EXPECT_FALSE(seen_.summary);
  // The two pages recorded are in the result file, and the run is finished.
  test::ExpectedHarvest two(store_->catalog());
  two.add_pages("small", {1, 2});
  EXPECT_EQ(test::read_result(seen_.begun->csv_path), test::as_stored(two.products()));
  EXPECT_FALSE(latest_run()->finished_at.empty());
}

TEST_F(HarvestRunTest, ABrowserTheRunStartedIsEndedWhenAsked) {
  test::TempDir profile;
  config_.port = test::free_port();
  config_.user_data_dir = profile.path().string();
  const RunOutcome outcome = run_harvest(config_, seen_, desktop({"tiny"}));
  EXPECT_EQ(outcome, RunOutcome::kCompleted);
  EXPECT_EQ(seen_.events.front(), "browser_ready started");
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !is_port_open(config_.port);
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed) << "the browser the run started still listens";
}

}  // namespace
}  // namespace sg::core
