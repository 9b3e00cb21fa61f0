// The harvest tab: the person pastes store links, starts and stops a harvest
// and watches it (store of how many, current page, the store's parsed and
// kept counts, the run's total, a scrolling log). It owns the harvest worker
// while a run lasts, shows the block dialog when the marketplace demands a
// person, and guards the start button with its login gate (login_gate.h).
//
// GUI thread only; the slots only update widgets. The only file work done
// here is reading the settings file and the local login-cache check.
//
// Threads. At most one harvest worker and one login worker exist, both run
// as background work (background_work.h), and never drive the browser at
// the same time: a start while the login worker waits asks it to stop and
// creates the harvest worker once it has finished; a new login worker
// likewise starts only after the old one finished. No worker is deleted
// before its `finished`; a tab that goes away hands a running one to the
// owner. The GUI thread never blocks on a worker here.
#ifndef SG_GUI_HARVEST_TAB_H_
#define SG_GUI_HARVEST_TAB_H_

#include <filesystem>
#include <optional>
#include <utility>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/base/config.h"
#include "gui/theme.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace sg::gui {

class BlockDialog;
class ElidedLabel;
class HarvestWorker;
class LoginGate;
class LoginWorker;

// The most lines the log area keeps; older lines leave at the top.
inline constexpr int MAX_LOG_LINES = 2000;
// From the tab's construction to its start-up login check, milliseconds.
inline constexpr int LOGIN_CHECK_DELAY_MS = 300;

// The log area's line colours, by level.
inline constexpr const char* LOG_COLOR_ERROR = "#C0392B";
inline constexpr const char* LOG_COLOR_WARNING = "#B45309";
inline constexpr const char* LOG_COLOR_INFO = "#1F2937";

// The links of the store box (core::read_store_links) and the lines skipped
// as no links.
struct ParsedLinks {
  QStringList links;
  QStringList skipped;
};

struct HarvestTabOptions {
  // The start-up login check skips itself on Qt's offscreen platform, where
  // no browser window can be shown; true makes it run there all the same.
  bool check_login_offscreen = false;
  // From construction to the start-up login check; negative: never by itself.
  int login_check_delay_ms = LOGIN_CHECK_DELAY_MS;
};

class HarvestTab : public QWidget {
  Q_OBJECT

 public:
  // `config_path`: the settings file (config.yaml in the application folder
  // when none is given).
  explicit HarvestTab(QWidget* parent = nullptr, HarvestTabOptions options = {},
                      std::optional<std::filesystem::path> config_path = std::nullopt);
  // Workers that still run are asked to stop and handed to the background
  // work's owner.
  ~HarvestTab() override;

  // From the start of a harvest until its worker's thread has finished.
  bool is_running() const { return running_; }
  // Stores of the harvest that runs or ran last.
  int store_total() const { return store_total_; }
  // A retry of failed stores: fills the box with the links and starts at
  // once, without waiting for the login state (the worker's own probe
  // decides). `reuse_run`: the products go into the latest run and its
  // result file. True when a harvest is running afterwards.
  bool start_with_urls(const QStringList& urls, bool reuse_run = true);
  // The store box's links and the lines skipped as no links.
  ParsedLinks parse_store_urls() const;
  // Before the window closes: no start-up login check any more, both workers
  // asked to stop (the window waits for them through the owner).
  void cleanup();

  // The widgets, for the window and the tests.
  QLabel* login_status_label() const { return login_status_label_; }
  QPushButton* go_login_button() const { return go_login_btn_; }
  QPushButton* force_login_button() const { return force_login_btn_; }
  QPlainTextEdit* store_edit() const { return store_edit_; }
  QPushButton* start_button() const { return start_btn_; }
  QPushButton* stop_button() const { return stop_btn_; }
  QPushButton* clear_button() const { return clear_btn_; }
  ElidedLabel* store_label() const { return store_label_; }
  QLabel* total_label() const { return total_label_; }
  QProgressBar* progress_bar() const { return progress_; }
  QLabel* page_label() const { return page_label_; }
  QLabel* parsed_label() const { return parsed_label_; }
  ElidedLabel* current_url_label() const { return current_url_label_; }
  QPushButton* clear_log_button() const { return clear_log_btn_; }
  QPlainTextEdit* log_edit() const { return log_edit_; }
  // Created at the first block; null before.
  BlockDialog* block_dialog() const { return block_dialog_; }
  HarvestWorker* harvest_worker() const { return worker_; }
  LoginWorker* login_worker() const;
  bool logged_in() const;

 signals:
  // A text for the main window's status bar.
  void status_requested(const QString& text);
  // A run ended normally with this result file.
  void result_ready(const QString& csv_path);

 public slots:
  void start_harvest();
  void stop_harvest();
  // Once, LOGIN_CHECK_DELAY_MS after construction: first use opens the login
  // page, a known profile lets the start go on to the worker's probe, an
  // unknown state asks the person.
  void auto_login_check();

 private slots:
  void on_log(const QString& text, int level);
  void on_store_started(int index, int total, const QString& url);
  void on_store_finished(int index, int total, const QString& url, const QString& summary);
  void on_page_progress(const QString& url, int page, int parsed, int kept);
  void on_totals_changed(int total);
  void on_block_required(const QString& reason, const QString& url);
  void on_block_cleared();
  void on_login_required(const QString& login_url);
  void on_finished_all(int stores, int rows, const QString& csv_path);
  void on_error(const QString& message);
  void on_stopped_done(const QString& message);
  void on_failed_stores(const QStringList& urls, int count);
  void on_worker_finished();

  void on_user_confirmed();
  void on_user_skipped();

  // The login worker has ended: a start that waited for it begins.
  void on_browser_free();

  void on_clear_clicked();
  void on_clear_log_clicked();

 private:
  struct PendingStart {
    QStringList links;
    bool reuse_run = false;
  };

  void build_ui();
  void start_with(const ParsedLinks& parsed, bool reuse_run);
  bool launch_worker(const PendingStart& start);
  void enter_running(int total);
  void set_running(bool running);
  void refresh_start_enabled();
  std::optional<core::HarvestConfig> build_harvest_config();
  void append_log(const QString& text, int level);
  void keep_log_at_newest_line();

  HarvestTabOptions options_;

  QLabel* login_status_label_ = nullptr;
  QPushButton* go_login_btn_ = nullptr;
  QPushButton* force_login_btn_ = nullptr;
  QPlainTextEdit* store_edit_ = nullptr;
  QPushButton* start_btn_ = nullptr;
  QPushButton* stop_btn_ = nullptr;
  QPushButton* clear_btn_ = nullptr;
  ElidedLabel* store_label_ = nullptr;
  QLabel* total_label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* page_label_ = nullptr;
  QLabel* parsed_label_ = nullptr;
  ElidedLabel* current_url_label_ = nullptr;
  QPushButton* clear_log_btn_ = nullptr;
  QPlainTextEdit* log_edit_ = nullptr;
  // The log view was at its newest line when last looked at.
  bool log_following_ = true;

  // The running harvest worker, without a parent: deleted on its `finished`,
  // or handed to the background work's owner by the destructor.
  HarvestWorker* worker_ = nullptr;
  bool running_ = false;
  int store_total_ = 0;
  int total_kept_ = 0;
  // The store being harvested (the block dialog names it).
  QString current_store_url_;
  BlockDialog* block_dialog_ = nullptr;  // a child of the tab
  // A start that waits for the login worker to finish.
  std::optional<PendingStart> waiting_start_;
  std::optional<std::filesystem::path> config_path_;

  LoginGate* login_gate_ = nullptr;  // a child of the tab
};

}  // namespace sg::gui

#endif  // SG_GUI_HARVEST_TAB_H_
