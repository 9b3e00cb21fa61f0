#include "core/base/os_text.h"
#include "core/harvest/harvest_run.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/browser/chrome_launcher.h"
#include "core/page/anti_bot.h"
#include "core/session/login_service.h"
#include "core/store/exporter.h"
#include "core/store/progress_repo.h"
#include "core/store/run_result_file.h"
#include "core/store/side_files.h"
#include "core/base/clock.h"
#include "core/base/text.h"

namespace sg::core {

// ---- Steps ------------------------------------------------------------------------------------

std::vector<std::string> select_stores(StoreRepo& repo, const HarvestConfig& config,
                                       const std::vector<std::string>& stores) {
  if (!config.retry_failed) return stores;
  std::vector<std::string> queue;
  for (const StoreState& state : repo.list_failed_stores()) queue.push_back(normalize_store_url(state.url));
  return queue;
}

std::optional<StoreState> prepare_store(StoreRepo& repo, const std::string& store_url, const HarvestConfig& config) {
  repo.upsert_store(store_url);
  std::optional<StoreState> state = repo.get_store(store_url);
  auto fresh = [&] {
    StoreState s;
    s.url = store_url;
    return s;
  };
  if (!state) state = fresh();
  if (!config.resume) {
    repo.reset_store(store_url);
    state = fresh();
  }
  if (state->status == STATUS_DONE) {
    repo.mark_store_skipped(store_url);
    return std::nullopt;
  }
  return state;
}

namespace {

// A failed write as the user reads it: the system's reason and the file.
std::string write_error_text(const std::exception& e) {
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    return fs_error->code().message() + "：" + platform::path_to_utf8(fs_error->path1());
  }
  return e.what();
}

// A result file of a fresh stamp, as a new run would name it.
std::filesystem::path fresh_result_path(const HarvestConfig& config) {
  HarvestConfig named = config;
  if (!named.is_run_scoped()) named.out_csv = std::string(DEFAULT_OUT_CSV);
  return named.new_run().csv_path;
}

}  // namespace

std::optional<CaughtUpRun> catch_up_unfinished_run(const HarvestConfig& config) {
  const std::filesystem::path db_path = config.resolved_db_path();
  std::optional<RunRecord> latest;
  {
    StoreRepo repo(db_path);
    latest = repo.latest_run();
  }
  // Only the latest run can still hold products: every new run prunes the
  // others, so an older file must never be rewritten from what is left.
  if (!latest || !latest->finished_at.empty() || latest->run_id.empty() || latest->csv_path.empty()) {
    return std::nullopt;
  }
  StoreRepo repo(db_path, latest->run_id);
  const std::vector<Product> products = repo.iter_products();
  try {
    return CaughtUpRun{latest->csv_path, write_csv(products, latest->csv_path), ""};
  } catch (const std::exception& e) {
    CaughtUpRun elsewhere{fresh_result_path(config), 0, write_error_text(e)};
    elsewhere.rows = write_csv(products, elsewhere.csv_path);
    repo.start_run(latest->run_id, platform::path_to_utf8(elsewhere.csv_path));
    return elsewhere;
  }
}

namespace {

// ---- Pieces the run holds for its length --------------------------------------------------

// Hands every block to the handler in force and tells the observer about it.
class ReportingBlockHandler : public BlockHandler {
 public:
  ReportingBlockHandler(std::shared_ptr<BlockHandler> inner, HarvestObserver& observer)
      : inner_(std::move(inner)), observer_(observer) {}

  BlockAction on_block(const std::string& reason, const std::string& url) override {
    observer_.on_block_required(reason, url);
    // Nobody to ask: the run ends, as wait_for_human has it.
    const BlockAction action = inner_ ? inner_->on_block(reason, url) : BlockAction::kAbort;
    if (action == BlockAction::kRetry) observer_.on_block_cleared();
    return action;
  }
  void resolve(const std::string& reason, const std::string& url) override {
    if (inner_) inner_->resolve(reason, url);
  }

 private:
  std::shared_ptr<BlockHandler> inner_;
  HarvestObserver& observer_;
};

// Registers a handler for a scope and puts the one before back.
class ScopedBlockHandler {
 public:
  explicit ScopedBlockHandler(std::shared_ptr<BlockHandler> handler)
      : previous_(set_block_handler(std::move(handler))) {}
  ~ScopedBlockHandler() { set_block_handler(std::move(previous_)); }
  ScopedBlockHandler(const ScopedBlockHandler&) = delete;
  ScopedBlockHandler& operator=(const ScopedBlockHandler&) = delete;
  const std::shared_ptr<BlockHandler>& previous() const { return previous_; }

 private:
  std::shared_ptr<BlockHandler> previous_;
};

// The browser this run holds: ended at the end when the run started it and
// the options ask for that; a browser found running is never ended.
struct BrowserHold {
  ChromeSession session;
  bool stop_at_end = false;
  HarvestObserver& observer;
  ~BrowserHold() {
    if (!stop_at_end) return;
    try {
      session.stop();
    } catch (const std::exception& e) {
      observer.on_warning(RunWarning::kStopBrowserFailed, e.what());
    }
  }
};

// The run's CDP connection, closed however the run ends; the browser itself
// keeps running.
struct BrowserConnection {
  std::unique_ptr<CdpBrowser> browser;
  HarvestObserver& observer;
  ~BrowserConnection() { close(); }
  void close() noexcept {
    if (!browser) return;
    try {
      browser->close();
    } catch (const std::exception& e) {
      observer.on_warning(RunWarning::kCloseBrowserFailed, e.what());
    } catch (...) {}
    browser.reset();
  }
};

// The run's observer, told what the login gate does.
class GateReport : public LoginObserver {
 public:
  explicit GateReport(HarvestObserver& observer) : observer_(observer) {}
  void on_login_checked(const LoginProbe& probe) override { observer_.on_login_checked(probe); }
  void on_login_required(const std::string& login_url) override { observer_.on_login_required(login_url); }
  void on_login_page_failed(const std::string& error) override {
    observer_.on_warning(RunWarning::kLoginPageFailed, error);
  }
  void on_login_detected(const std::string& url) override { observer_.on_login_detected(url); }

 private:
  HarvestObserver& observer_;
};

// ---- The run ------------------------------------------------------------------------------

class HarvestRun {
 public:
  HarvestRun(const HarvestConfig& config, HarvestObserver& observer, const HarvestRunOptions& options)
      : config_(config), observer_(observer), options_(options) {
    if (options_.stop) config_.stop_flag = [stop = options_.stop] { return stop->is_set(); };
  }

  RunOutcome perform() {
    try {
      return perform_steps();
    } catch (const std::exception& e) {
      if (!outcome_reported_) observer_.on_outcome(RunOutcome::kFailed, e.what());
      throw;
    }
  }

 private:
  RunOutcome end_before_run(RunOutcome outcome, const std::string& error) {
    report_outcome(outcome, error);
    RunSummary summary;
    summary.outcome = outcome;
    summary.error = error;
    summary.total = static_cast<int>(stores_.size());
    summary.csv_path = run_.csv_path;
    observer_.on_run_finished(summary);
    return outcome;
  }

  void report_outcome(RunOutcome outcome, const std::string& error) {
    outcome_reported_ = true;
    observer_.on_outcome(outcome, error);
  }

  std::vector<std::string> load_queue() const {
    std::vector<std::string> queue;
    if (!options_.store_urls.empty()) {
      for (const std::string& url : options_.store_urls) {
        if (text::strip(url).empty()) continue;
        if (auto link = given_store_link(url)) queue.push_back(normalize_store_url(*link));
      }
      return queue;
    }
    for (const std::string& url : load_stores(config_.stores_file, config_.store_urls))
      queue.push_back(normalize_store_url(url));
    return queue;
  }

  RunOutcome perform_steps() {
    stores_ = load_queue();
    if (stores_.empty() && !config_.retry_failed) return end_before_run(RunOutcome::kEmptyQueue, "");

    // Every wait of the run, from the browser's start on, watches the stop
    // flag (and Ctrl+C); a stop before the run begins ends it as stopped.
    const StopSource stop(config_.stop_flag);
    BrowserHold hold{browser_session(config_, config_.headless), false, observer_};
    try {
      start_browser(hold.session, stop);
    } catch (const std::runtime_error& e) {
      return end_before_run(RunOutcome::kBrowserFailed, e.what());
    } catch (const StopRequested&) {
      hold.stop_at_end = options_.stop_launched_browser;
      return end_before_run(RunOutcome::kStopped, "");
    }
    hold.stop_at_end = options_.stop_launched_browser;
    observer_.on_browser_ready(config_.port, hold.session.reused_existing);

    BrowserConnection connection{nullptr, observer_};
    try {
      connection.browser = connect_browser(config_, stop);
    } catch (const BrowserError& e) {
      return end_before_run(RunOutcome::kConnectFailed, e.what());
    } catch (const StopRequested&) {
      return end_before_run(RunOutcome::kStopped, "");
    }
    CdpBrowser& browser = *connection.browser;
    observer_.on_connected(config_.port, browser.name());

    if (options_.login_before_run && config_.login_check && !stores_.empty() &&
        !check_login(browser, stores_.front())) {
      return end_before_run(RunOutcome::kLoginFailed, "");
    }

    const std::filesystem::path db_path = config_.resolved_db_path();
    const bool reused = choose_run(db_path);
    ProgressRepo repo(
        db_path, run_.run_id,
        [this](const std::string& url, int pages, int parsed, int kept) {
          observer_.on_page_progress(url, pages, parsed, kept);
        },
        [this](long long total) { observer_.on_totals(total); });
    begin_run(repo, reused);
    StoreCrawler crawler(browser, repo, config_);
    const std::vector<std::string> queue = select_stores(repo, config_, stores_);
    total_ = static_cast<int>(queue.size());

    auto reporting = std::make_shared<ReportingBlockHandler>(
        config_.block_handler ? config_.block_handler : get_block_handler(), observer_);
    ScopedBlockHandler handler_scope(reporting);
    // Without a delay of the options, the crawler's own: it watches the stop
    // flag and Ctrl+C through the browser.
    ScopedPageDelay delay_scope(options_.page_delay);

    RunOutcome outcome = RunOutcome::kCompleted;
    std::string error;
    try {
      outcome = crawl_queue(browser, repo, crawler, queue);
    } catch (const BlockAbort& e) {
      outcome = RunOutcome::kBlockAborted;
      error = e.what();
      if (options_.stop) options_.stop->set();
    } catch (const UserInterrupt& e) {
      outcome = RunOutcome::kInterrupted;
      error = e.what();
    } catch (const std::exception& e) {
      report_outcome(RunOutcome::kFailed, e.what());
      close_run(repo, connection, RunOutcome::kFailed);
      throw;
    } catch (...) {
      report_outcome(RunOutcome::kFailed, "");
      close_run(repo, connection, RunOutcome::kFailed);
      throw;
    }
    report_outcome(outcome, error);
    RunSummary summary = close_run(repo, connection, outcome);
    summary.error = error;
    observer_.on_run_finished(summary);
    return outcome;
  }

  // A retry continues the latest run; anything else is a new run, chosen
  // after the latest run's result file has been brought up to date. True
  // for a continued run.
  bool choose_run(const std::filesystem::path& db_path) {
    std::optional<RunRecord> previous;
    {
      StoreRepo probe(db_path);
      previous = probe.latest_run();
    }
    const bool reused = (config_.retry_failed || options_.reuse_run) && previous && !previous->run_id.empty() &&
                        !previous->csv_path.empty();
    if (reused) {
      run_.run_id = previous->run_id;
      run_.csv_path = previous->csv_path;
      return true;
    }
    // Before the new run picks its file name (so that the two can never
    // share one) and prunes the older products.
    if (auto caught_up = catch_up_unfinished_run(config_)) {
      if (caught_up->error.empty()) observer_.on_caught_up(caught_up->csv_path, caught_up->rows);
      else observer_.on_caught_up_elsewhere(caught_up->error, caught_up->csv_path, caught_up->rows);
    }
    run_ = config_.new_run();
    return false;
  }

  // Records the run; a new one deletes the products of all others.
  void begin_run(StoreRepo& repo, bool reused) {
    result_file_.emplace(run_.csv_path);
    repo.start_run(run_.run_id, platform::path_to_utf8(run_.csv_path));
    RunBegun begun{run_.run_id, run_.csv_path, reused, 0};
    if (reused) {
      observer_.on_run_begun(begun);
      return;
    }
    try {
      begun.pruned = repo.prune_other_runs();
    } catch (const std::exception& e) {
      observer_.on_warning(RunWarning::kPruneFailed, e.what());
    }
    observer_.on_run_begun(begun);
    long long legacy = 0;
    try {
      legacy = repo.count_legacy_products();
    } catch (const std::exception& e) {
      observer_.on_warning(RunWarning::kLegacyCountFailed, e.what());
    }
    observer_.on_legacy_products(legacy);
  }

  RunOutcome crawl_queue(CdpBrowser& browser, StoreRepo& repo, StoreCrawler& crawler,
                         const std::vector<std::string>& queue) {
    if (queue.empty()) return RunOutcome::kNothingToRetry;
    if (!options_.login_before_run && config_.login_check && !check_login(browser, queue.front())) {
      return RunOutcome::kLoginFailed;
    }
    observer_.on_queue_begun({queue.size(), config_.max_pages, config_.delay, repo.db_path()});
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (stop_requested(config_.stop_flag)) return RunOutcome::kStopped;
      const StoreRef store{static_cast<int>(i) + 1, total_, queue[i]};
      observer_.on_store_started(store);
      const std::optional<StoreState> state = prepare_store(repo, store.url, config_);
      if (!state) {
        observer_.on_store_skipped(store);
        continue;
      }
      observer_.on_store_crawling(store, *state);
      StoreFinished finished;
      try {
        finished.progress = crawler.crawl(store.url, state);
      } catch (const UserInterrupt& e) {
        if (!options_.skip_store_on_give_up) throw;
        observer_.on_store_finished(store, {StoreEnd::kGaveUp, StoreProgress(store.url), std::nullopt, e.message()});
        if (stop_requested(config_.stop_flag)) return RunOutcome::kStopped;
        continue;
      } catch (const BlockAbort& e) {
        observer_.on_store_finished(store, {StoreEnd::kBlockAborted, StoreProgress(store.url), std::nullopt, e.what()});
        throw;
      }
      read_back(repo, store.url, finished);
      observer_.on_store_finished(store, finished);
      if (config_.export_every_store) export_after_store(repo);
    }
    return stop_requested(config_.stop_flag) ? RunOutcome::kStopped : RunOutcome::kCompleted;
  }

  // Whether the store ended as done, counted for the summary.
  void read_back(StoreRepo& repo, const std::string& url, StoreFinished& finished) {
    try {
      if (auto state = repo.get_store(url)) finished.status = state->status;
    } catch (const std::exception& e) {
      finished.error = e.what();
    }
    if (finished.status == STATUS_DONE) ++done_stores_;
  }

  // Brings the result file up to the run's products after a store, then the
  // files beside it (which never fail the run). A held file is left for the
  // next export.
  void export_after_store(StoreRepo& repo) {
    std::exception_ptr failure;
    update_result_file(repo, failure);
    write_side_files(repo, run_.csv_path, false);
    if (failure && options_.export_failure_ends_run) std::rethrow_exception(failure);
  }

  void update_result_file(StoreRepo& repo, std::exception_ptr& failure) {
    std::size_t rows = 0;
    try {
      rows = result_file_->update(repo);
    } catch (const ResultFileHeld&) {
      observer_.on_export_held(result_file_->path());
      return;
    } catch (const std::exception& e) {
      observer_.on_export_failed(result_file_->path(), e.what());
      failure = std::current_exception();
      return;
    }
    observer_.on_export_written(result_file_->path(), rows);
  }

  // The closing export: the whole file, or a new one beside it when it is
  // still held, which the run's record then names. The rows; -1 with
  // `failure` set when the products could not be written anywhere.
  long long export_at_end(StoreRepo& repo, std::exception_ptr& failure) {
    const std::filesystem::path held = result_file_->path();
    try {
      try {
        const std::size_t rows = result_file_->rewrite(repo);
        observer_.on_export_written(held, rows);
        return static_cast<long long>(rows);
      } catch (const ResultFileHeld&) {
        const std::size_t rows = result_file_->rewrite_beside(repo);
        run_.csv_path = result_file_->path();
        repo.start_run(run_.run_id, platform::path_to_utf8(run_.csv_path));
        observer_.on_export_moved(held, run_.csv_path, rows);
        return static_cast<long long>(rows);
      }
    } catch (const std::exception& e) {
      observer_.on_export_failed(result_file_->path(), e.what());
      failure = std::current_exception();
      return -1;
    }
  }

  RunSummary close_run(ProgressRepo& repo, BrowserConnection& connection, RunOutcome outcome) {
    RunSummary summary;
    summary.outcome = outcome;
    summary.done_stores = done_stores_;
    summary.total = total_;
    std::exception_ptr export_failure;
    summary.rows = export_at_end(repo, export_failure);
    summary.csv_path = run_.csv_path;
    write_side_files(repo, run_.csv_path, true);
    if (outcome != RunOutcome::kFailed || options_.report_failed_stores_after_error) {
      try {
        const std::vector<StoreState> failed = repo.list_failed_stores();
        summary.failed_stores = failed.size();
        if (!failed.empty()) observer_.on_failed_stores(failed);
      } catch (const std::exception& e) {
        observer_.on_warning(RunWarning::kFailedStoresUnreadable, e.what());
      }
    }
    // Products in no file keep their run unfinished, for every front end:
    // the next new run writes them before it prunes them.
    const bool unwritten = static_cast<bool>(export_failure);
    if (!unwritten) {
      try {
        repo.finish_run(run_.run_id);
      } catch (const std::exception& e) {
        observer_.on_warning(RunWarning::kFinishRunFailed, e.what());
      }
    }
    connection.close();
    repo.close();
    // An unexpected error already on its way is the one the caller rethrows.
    if (unwritten && options_.export_failure_ends_run && outcome != RunOutcome::kFailed) {
      std::rethrow_exception(export_failure);
    }
    return summary;
  }

  // A stop during the check counts as no login.
  bool check_login(CdpBrowser& browser, const std::string& probe_url) {
    try {
      if (options_.login_check) return options_.login_check(browser, probe_url);
      return wait_for_login(browser, probe_url);
    } catch (const StopRequested&) {
      return false;
    }
  }

  // The engine's login check: a login page is shown in the run's browser and
  // the run waits until the browser has left it; the marketplace sends a
  // person elsewhere once logged in. A probe that fails, or finds another
  // block, leaves the page to the crawler's block handling.
  bool wait_for_login(CdpBrowser& browser, const std::string& probe_url) {
    GateReport report(observer_);
    LoginWait wait;
    wait.timeout = options_.login_timeout;
    return login_gate(browser, probe_url, wait, report);
  }

  HarvestConfig config_;
  HarvestObserver& observer_;
  const HarvestRunOptions& options_;
  std::vector<std::string> stores_;
  RunContext run_;
  std::optional<RunResultFile> result_file_;  // once the run is begun
  int total_ = 0;
  int done_stores_ = 0;
  bool outcome_reported_ = false;
};

}  // namespace

RunOutcome run_harvest(const HarvestConfig& config, HarvestObserver& observer, const HarvestRunOptions& options) {
  return HarvestRun(config, observer, options).perform();
}

}  // namespace sg::core
