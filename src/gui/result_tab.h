// The "结果" tab: a preview of the newest result file (its first rows only),
// buttons to open it, open its folder or save a copy, the newest run's store
// report with its new products (store_report_view.h), and the stores whose
// harvest failed, which can be copied or sent back for a retry into the same
// run and result file.
//
// Strictly read-only: no result file and nothing in the database is changed
// from here. Reading the file and the database is background work
// (background_work.h; at most one of each at a time) that never touches a
// widget; each hands its whole result back through the GUI thread's event
// queue.
#ifndef SG_GUI_RESULT_TAB_H_
#define SG_GUI_RESULT_TAB_H_

#include <filesystem>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "gui/result_files.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace sg::gui {

class BackgroundJob;
class PathLabel;
class StoreReportSection;

class ResultTab : public QWidget {
  Q_OBJECT

 public:
  // `config_path`: the settings file (config.yaml in the application folder
  // when none is given).
  explicit ResultTab(QWidget* parent = nullptr, std::optional<std::filesystem::path> config_path = std::nullopt);
  // A load is still running.
  bool is_loading() const { return csv_loader_ || failed_loader_; }

  // The result file shown (empty before the first refresh).
  QString current_csv() const;
  // The failed stores' URLs: stripped, each once, in table order.
  QStringList failed_urls() const;

  QString caption_text() const;
  QString failed_title() const;

  QTableWidget* preview_table = nullptr;
  QTableWidget* failed_table = nullptr;
  QPushButton* refresh_btn = nullptr;
  QPushButton* open_csv_btn = nullptr;
  QPushButton* open_folder_btn = nullptr;
  QPushButton* save_as_btn = nullptr;
  QPushButton* copy_btn = nullptr;
  QPushButton* retry_btn = nullptr;
  QProgressBar* busy_bar = nullptr;
  // The newest run's store report; refreshed with the tab.
  StoreReportSection* report_section = nullptr;

 public slots:
  void refresh();
  void open_csv();
  void open_folder();
  void save_as();
  void copy_failed_links();
  void retry_failed_stores();

 signals:
  void status_requested(const QString& text);
  void retry_requested(const QStringList& urls);
  // Both loads of a refresh have been shown (for whoever waits on them).
  void loads_finished();

 private:
  void build_layout();
  void read_paths();
  void start_csv_load();
  void start_failed_load();
  // Runs `work` as background work held in `slot`, then `shown` with its
  // result on the GUI thread.
  template <typename Result>
  void start_loader(BackgroundJob*& slot, std::function<Result()> work, void (ResultTab::*shown)(const Result&));
  void on_csv_loaded(const CsvPreview& result);
  void on_failed_loaded(const FailedStores& result);
  void draw_preview();
  void show_failed_placeholder(const QString& text);
  void loader_done();
  // Opens a file or folder with the system's program; when the system has
  // none, says so in a warning box (with `hint` after the reason) and in the
  // status bar, and returns false.
  bool open_with_system(const std::filesystem::path& path, const QString& hint = QString());

  std::optional<std::filesystem::path> config_path_;
  ResultPaths paths_;
  std::optional<std::filesystem::path> shown_csv_;
  QStringList headers_;
  std::vector<QStringList> rows_;
  std::vector<FailedStore> failed_;
  BackgroundJob* csv_loader_ = nullptr;
  BackgroundJob* failed_loader_ = nullptr;

  PathLabel* path_label_ = nullptr;
  QLabel* caption_ = nullptr;
  QGroupBox* failed_section_ = nullptr;
};

}  // namespace sg::gui

#endif  // SG_GUI_RESULT_TAB_H_
