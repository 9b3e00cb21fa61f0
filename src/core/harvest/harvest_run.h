// One harvest run, from the store queue to the last export, for every front
// end: the queue, starting or reusing the browser and connecting to it, the
// login check, bringing a killed run's result file up to date, beginning the
// run (or continuing the latest one for a retry), the store loop with its
// exports, the failed-store report and the closing steps.
//
// The run prints nothing and owns no user texts: it tells a HarvestObserver
// what happens, and each front end words that in its own way (the console's
// lines, the desktop's signals and log lines). Where the console and the
// desktop differ, HarvestRunOptions says which way to go.
//
// Everything runs on the calling thread: the browser connection, the
// database and the crawler are created, used and closed there. From other
// threads a run is reached only through its StopFlag, the block handler
// (block_hooks.h) and the user's interrupt flag.
#ifndef SG_CORE_HARVEST_HARVEST_RUN_H_
#define SG_CORE_HARVEST_HARVEST_RUN_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/browser/cdp_client.h"
#include "core/harvest/crawler.h"
#include "core/session/login_check.h"
#include "core/page/block_hooks.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"

namespace sg::core {

// ---- How a run ends ----------------------------------------------------------------------

enum class RunOutcome {
  kCompleted,       // every store of the queue was taken up
  kNothingToRetry,  // a retry found no failed store (the run was begun, nothing crawled)
  kEmptyQueue,      // no store to harvest; nothing was started
  kBrowserFailed,   // the browser could not be started; nothing was begun
  kConnectFailed,   // no CDP connection; nothing was begun
  kLoginFailed,     // the login was not confirmed
  kStopped,         // the stop flag ended the store loop, or the browser's start before the run began
  kBlockAborted,    // a block could not be resolved (BlockAbort): the whole run ended
  kInterrupted,     // the user's interrupt ended the run (Ctrl+C, or giving up at a block)
  kFailed,          // an unexpected error; it is rethrown after the closing steps
};

// A store's place in the queue; `index` counts from 1.
struct StoreRef {
  int index = 0;
  int total = 0;
  std::string url;
};

enum class StoreEnd {
  kCrawled,       // the crawl returned (whatever status it gave the store)
  kGaveUp,        // the person gave up at a block and the run goes on (skip_store_on_give_up)
  kBlockAborted,  // BlockAbort: the run ends after this store
};

struct StoreFinished {
  StoreEnd end = StoreEnd::kCrawled;
  StoreProgress progress;             // kCrawled: the crawl's progress (describe() for a summary)
  std::optional<StoreStatus> status;  // kCrawled: the status read back; nothing when reading failed
  std::string error;                  // the interrupt's or abort's text, or why reading back failed
};

struct RunBegun {
  std::string run_id;
  std::filesystem::path csv_path;
  bool reused = false;   // a retry adding to the latest run: nothing was pruned
  long long pruned = 0;  // products of other runs deleted (0 when pruning failed)
};

struct QueueBegun {
  std::size_t stores = 0;
  int max_pages = 0;
  std::pair<double, double> delay;
  std::filesystem::path db_path;
};

struct RunSummary {
  RunOutcome outcome = RunOutcome::kCompleted;
  std::string error;    // the text of what ended the run, if anything
  int done_stores = 0;  // stores of this run that ended as done
  int total = 0;        // stores in the queue
  long long rows = -1;  // rows of the final export; -1 when it failed
  std::size_t failed_stores = 0;
  std::filesystem::path csv_path;
};

// Things that go wrong without changing the run's course.
enum class RunWarning {
  kPruneFailed,             // deleting other runs' products (counted as 0)
  kLegacyCountFailed,       // counting products of no run (counted as 0)
  kFailedStoresUnreadable,  // reading the failed stores (reported as none)
  kFinishRunFailed,         // stamping the run finished
  kLoginPageFailed,         // opening the login page; the wait goes on
  kCloseBrowserFailed,      // closing the CDP connection
  kStopBrowserFailed,       // ending the browser this run started
};

// ---- The observer ----------------------------------------------------------------------------
//
// Every event comes on the run's thread, in the order listed for a run that
// gets that far. Each has an empty default, so a front end overrides what it
// shows. An observer must not throw.
class HarvestObserver {
 public:
  virtual ~HarvestObserver() = default;

  // The browser listens on `port`: the one found there (`reused`) or one
  // started now; then the CDP connection, with the backend's name.
  virtual void on_browser_ready(int port, bool reused) {}
  virtual void on_connected(int port, std::string_view backend) {}

  // The engine's own login check (no HarvestRunOptions::login_check given):
  // what the probe of the first store's page found (only login_required
  // leads to the wait; a failed probe lets the run go on); when a login is
  // needed, the login page to show, and the page the browser reached once
  // the person had logged in.
  virtual void on_login_checked(const LoginProbe& probe) {}
  virtual void on_login_required(const std::string& login_url) {}
  virtual void on_login_detected(const std::string& url) {}

  // A run killed before its closing export got its result file rewritten
  // from its products (before the new run begins and prunes them).
  virtual void on_caught_up(const std::filesystem::path& csv_path, std::size_t rows) {}
  // Its result file could not be written (`error`): the products went to a
  // new result file instead, and the new run goes on.
  virtual void on_caught_up_elsewhere(const std::string& error, const std::filesystem::path& csv_path,
                                      std::size_t rows) {}
  // The run is recorded; then, for a new run, the products that belong to
  // no run (0 when there are none).
  virtual void on_run_begun(const RunBegun& run) {}
  virtual void on_legacy_products(long long count) {}
  // The store loop begins (after the login check).
  virtual void on_queue_begun(const QueueBegun& queue) {}

  // For each store: started (before it is prepared); then either skipped (done
  // already, resuming on) or crawling from `resume`; then finished, unless an
  // interrupt ends the run during the crawl.
  virtual void on_store_started(const StoreRef& store) {}
  virtual void on_store_skipped(const StoreRef& store) {}
  virtual void on_store_crawling(const StoreRef& store, const StoreState& resume) {}
  virtual void on_store_finished(const StoreRef& store, const StoreFinished& finished) {}

  // After each page's records are committed (and after each later update of
  // a store): the store's pages done, products parsed and kept so far, and
  // the run's product total (-1 when counting failed).
  virtual void on_page_progress(const std::string& url, int pages, int parsed, int kept) {}
  virtual void on_totals(long long total) {}

  // A blocked page goes to the block handler; it answered kRetry (the
  // person reports it solved, or the handler's wait ran out: the page is
  // checked again and may come back as a new block).
  virtual void on_block_required(const std::string& reason, const std::string& url) {}
  virtual void on_block_cleared() {}

  // After each store (export_every_store) and in the closing steps: the
  // result file holds the run's `rows` products so far.
  virtual void on_export_written(const std::filesystem::path& csv_path, std::size_t rows) {}
  virtual void on_export_failed(const std::filesystem::path& csv_path, const std::string& error) {}
  // An export after a store found the result file held (ResultFileHeld: on
  // Windows most often a spreadsheet that has it open). It was skipped; the
  // next export writes everything the file lacks.
  virtual void on_export_held(const std::filesystem::path& csv_path) {}
  // The closing export found the result file still held: the run's products
  // went to `written` beside it, which the run's record names from now on.
  virtual void on_export_moved(const std::filesystem::path& held, const std::filesystem::path& written,
                               std::size_t rows) {}

  // The failed stores of the database (earlier runs' included), when there
  // are any, in registration order.
  virtual void on_failed_stores(const std::vector<StoreState>& stores) {}
  virtual void on_warning(RunWarning warning, const std::string& error) {}

  // The outcome is known: before the closing steps, or at once when nothing
  // was begun. `error` is the text of the failure, abort or interrupt.
  virtual void on_outcome(RunOutcome outcome, const std::string& error) {}
  // The closing steps are done (not for kFailed, whose error is rethrown,
  // nor when a failed closing export ends the run). `csv_path` is the file
  // that holds the run's products (the one beside a held file).
  virtual void on_run_finished(const RunSummary& summary) {}
};

// ---- Where the front ends differ ---------------------------------------------------------------

// Checks the login in the run's browser, probing with the first store's URL.
// True when the harvest may go on.
using LoginCheck = std::function<bool(CdpBrowser& browser, const std::string& probe_url)>;

// The defaults are the console's; the comments say what the desktop sets.
struct HarvestRunOptions {
  // The queue: these URLs (blank ones dropped, each taken through
  // given_store_link and normalised) when there are any, else the settings'
  // store list file and store_urls.
  std::vector<std::string> store_urls;
  // Add to the latest run and its result file instead of beginning a new one
  // (desktop: a retry from the result tab). The settings' retry_failed
  // implies it and also takes the queue from the failed stores.
  bool reuse_run = false;
  // Check the login before the run begins, so that a failed check creates no
  // run and prunes nothing (desktop), or after it began, inside the closing
  // steps' protection (console). Either way only with the settings' login_check.
  bool login_before_run = false;
  // The login check (console: its ensure_logged_in). Empty: the engine's own,
  // which probes the page, reports on_login_checked, and when a login is
  // needed reports on_login_required, opens the login page and waits up to
  // `login_timeout` for the browser to leave it for a page that is neither a
  // login page nor the browser's error page (is_login_url,
  // is_navigation_error_url), looking at its URL every 5 s (desktop). A stop
  // during either check counts as no login.
  LoginCheck login_check;
  double login_timeout = LOGIN_WAIT_TIMEOUT;
  // A failed export ends the run (console): in the store loop the closing
  // steps follow and the error is rethrown; in the closing steps the others
  // still run and then the error is rethrown. Off: on_export_failed and the
  // run goes on to its end and on_run_finished (desktop). Either way a failed
  // closing export leaves the run unfinished (not stamped finished): its
  // products are in no file, and the next new run's catch-up writes them
  // before pruning them. A held result file is no failure: on_export_held,
  // and at the end on_export_moved.
  bool export_failure_ends_run = true;
  // The person giving up at a block (the user's interrupt) ends the run
  // (console), or only the store: on_store_finished with kGaveUp, and the
  // next store follows unless a stop was requested (desktop).
  bool skip_store_on_give_up = false;
  // After an unexpected error the closing steps still report the failed
  // stores (console), or only export and finish the run (desktop).
  bool report_failed_stores_after_error = true;
  // End the browser at the end when this run started it (desktop); one that
  // was already listening is never ended. The console leaves it running.
  bool stop_launched_browser = false;
  // The run's stop flag: put into the crawler's settings (stop_flag), looked
  // at before each store, set by a block abort, and watched by every wait of
  // the run (the browser's start, its commands and page loads, the login
  // check, the page operations and delays). Without one, only the settings'
  // own stop_flag is looked at.
  std::shared_ptr<StopFlag> stop;
  // The wait between pages for the length of the run; empty: the crawler's
  // own, which watches the stop flag and Ctrl+C. The one before is put back
  // at the end.
  PageDelay page_delay;
};

// Runs one harvest and returns how it ended.
//
// Before the run begins (empty queue, browser or connection failure, a login
// check before the run that fails) nothing is written: on_outcome and
// on_run_finished report it. Once begun, the closing steps run however the
// store loop ends: export the run's products to its result file (rewritten
// whole; beside it when it is held), report the
// failed stores, finish the run (not when the closing export failed: the
// next run's catch-up writes it), close the browser connection and the
// database, put back the page delay and the block handler, and end the
// browser when asked to. For the length of the loop the settings'
// block_handler (if any) is registered in place of the current one, wrapped
// so that blocks reach the observer.
//
// An unexpected error (std::exception or other) is rethrown after the
// closing steps; on_outcome(kFailed) comes before them. The user's interrupt
// raised before the run began (Ctrl+C while the browser starts) passes
// through without any event.
RunOutcome run_harvest(const HarvestConfig& config, HarvestObserver& observer, const HarvestRunOptions& options = {});

// ---- Steps of the run, public for tests ------------------------------------------------------

// The queue of this run: `stores`, or for a retry (retry_failed) the failed
// stores of the database, normalised, in registration order.
std::vector<std::string> select_stores(StoreRepo& repo, const HarvestConfig& config,
                                       const std::vector<std::string>& stores);

// Registers the store and gives the state its crawl starts from (reset to
// page 1 when resuming is off), or nothing when the store is done and is to
// be skipped.
std::optional<StoreState> prepare_store(StoreRepo& repo, const std::string& store_url, const HarvestConfig& config);

// A run that was killed (its finished_at empty) never got its closing export:
// its result file lacks products that the database holds, and the next new
// run would prune them. Rewrites the result file of the latest run in the
// settings' database when it is unfinished, from its products; nothing when
// there is no such run. When that file cannot be written (its path is a
// folder now, a spreadsheet holds it open), the products go to a new result
// file, named as new_run names one (with a fixed result name: as the default
// pattern names it), which the run's record then points to, so that they are
// never pruned unwritten and the new run is not held up. Only when that
// fails as well is the error thrown.
struct CaughtUpRun {
  std::filesystem::path csv_path;  // the file written
  std::size_t rows = 0;
  std::string error;  // why the run's own file was not written; empty when it was
};
std::optional<CaughtUpRun> catch_up_unfinished_run(const HarvestConfig& config);

}  // namespace sg::core

#endif  // SG_CORE_HARVEST_HARVEST_RUN_H_
