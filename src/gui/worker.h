// The desktop's harvest: one whole run of the engine (core::run_harvest) as
// background work (background_work.h), told to the interface through Qt
// signals.
//
// The worker starts or reuses Chrome, connects to it, checks the login before
// the run begins (so that a run ending there creates no run and prunes
// nothing), begins the run (or continues the latest one for a retry), crawls
// each store, exports the result file after each store and at the end, and
// closes everything however the run ends. It never touches a widget.
//
// Threads. The browser connection, the database and the crawler are created,
// used and closed on the worker's thread only. The signals are emitted there,
// so receivers on the GUI thread get them queued. From the GUI thread come
// only request_stop, is_stopped, resolve_block, skip_blocked_store, csv_path
// and db_path; they act through the stop flag and the block handler's events.
// The worker is never terminated: a stop is cooperative and ends the current
// store at its next stop point, so a page is always fully recorded or not at
// all. Delete the object once `finished` has come, or hand it to
// BackgroundWork::release (the destructor stops and waits for a thread that
// still runs).
//
// The block handler registry and the page delay are process-wide: run one
// harvest worker at a time.
//
// How a run ends, as the signals tell it (brackets: only with failed stores
// in the database):
//  - not started to crawl: error_occurred (empty queue, browser, connection
//    or login failure), finished;
//  - crawled to the end: [failed_stores], finished_all, finished;
//  - stopped by the user: [failed_stores], stopped_done, finished;
//  - block abort: store_finished ("终止（…）"), error_occurred, [failed_stores],
//    stopped_done, finished;
//  - an unexpected failure: error_occurred ("采集异常：…"), finished. Once the
//    run has begun, the result file is still written from the products saved
//    so far before the run is marked finished.
#ifndef SG_GUI_WORKER_H_
#define SG_GUI_WORKER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/base/config.h"
#include "core/page/waiting_block_handler.h"
#include "gui/background_work.h"

namespace sg::gui {

// "有 {count} 家店铺采集失败，可到「结果」页一键重采": the one wording of a
// run's failed stores.
QString failed_stores_text(int count);

class HarvestWorker : public BackgroundJob {
  Q_OBJECT

 public:
  // `config` is copied (the caller's object stays as it is); its stop flag
  // becomes the worker's. `store_urls`: the links of this run, blank ones
  // dropped, each normalised, order kept; none means the settings' store list.
  // `reuse_run`: a retry that adds to the latest run and its result file.
  explicit HarvestWorker(const core::HarvestConfig& config, const QStringList& store_urls = {},
                         QObject* parent = nullptr, bool reuse_run = false);
  // Requests a stop and waits for a thread that is still running.
  ~HarvestWorker() override;

  // ---- From the GUI thread ---------------------------------------------------------

  // Sets the stop flag; a pending block wait ends at once (as "abort", which
  // ends the run like a block abort). Noticed within a quarter second in a
  // page delay, at once in a block wait, within 0.2 s in the login wait, and
  // inside the page being loaded.
  void request_stop() override;
  bool is_stopped() const;
  // The person reports the verification done / skips the blocked store.
  // Nothing when no block handler is installed (before or after the run).
  void resolve_block();
  void skip_blocked_store();
  // The run's result file once the run is known, else the settings' result
  // path (any "{stamp}" left in place).
  QString csv_path() const;
  // The settings' database path.
  QString db_path() const;

  const core::HarvestConfig& config() const { return config_; }
  const std::vector<std::string>& store_urls() const { return store_urls_; }
  bool reuse_run() const { return reuse_run_; }
  // The last product total reported, and the stores of this run that ended
  // done (final once `finished` has come).
  int totals() const { return totals_; }
  int done_stores() const { return done_stores_; }

 signals:
  // Every log record of level info or above of any thread while the run
  // lasts: "HH:MM:SS  message"; level 20 info, 30 warning, 40 error.
  void log_emitted(const QString& text, int level);
  // Before each store is prepared; index counts from 1.
  void store_started(int index, int total, const QString& url);
  // After each store, whatever its outcome: the progress's description,
  // "跳过（已完成）", "跳过（用户选择放弃（原因：…））" or "终止（…）".
  void store_finished(int index, int total, const QString& url, const QString& summary);
  // After every progress write of a store (once the page's records are committed).
  void page_progress(const QString& url, int pages, int parsed, int kept);
  // After every product save: the run's products in the database.
  void totals_changed(int total);
  // A blocked page waits for the person; the person's report ended the wait.
  void block_required(const QString& reason, const QString& url);
  void block_cleared();
  // Store pages demand a login; the browser is sent to this login page and
  // the worker waits for the person to log in.
  void login_required(const QString& login_url);
  // The end of a run that was not stopped.
  void finished_all(int done_stores, int rows, const QString& csv_path);
  void error_occurred(const QString& message);
  // The end of a run that was stopped (by the user, or after a block abort).
  void stopped_done(const QString& message);
  // At the end of the crawl, when the database holds failed stores: their
  // links and how many (failed_stores_text says it).
  void failed_stores(const QStringList& urls, int count);

 protected:
  void run() override;

 private:
  friend class WorkerReport;

  // Notes the run's result file (worker thread) for csv_path().
  void set_run_csv(const std::string& path);
  std::shared_ptr<core::WaitingBlockHandler> handler() const;
  void set_handler(std::shared_ptr<core::WaitingBlockHandler> handler);

  core::HarvestConfig config_;
  std::vector<std::string> store_urls_;
  bool reuse_run_;
  std::shared_ptr<core::StopFlag> stop_;
  std::atomic<int> totals_{0};
  std::atomic<int> done_stores_{0};

  mutable std::mutex mu_;
  std::shared_ptr<core::WaitingBlockHandler> handler_;  // while the run lasts
  std::string run_csv_;                                 // once the run is known
};

}  // namespace sg::gui

#endif  // SG_GUI_WORKER_H_
