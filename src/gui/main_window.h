// The desktop program's main window: the tabs "采集", "规则" and "结果" and a
// status bar, wired together. A finished harvest opens the results; a retry
// from the results starts a harvest of the failed stores into the same run;
// unsaved rules mark their tab's title. Closing asks first while a harvest
// runs or rules are unsaved.
//
// Closing never ends a thread by force and never destroys one that still
// runs: the background work (background_work.h) is asked to stop and given
// its bounded wait; when some outlives it, the window hides and the event
// loop goes on until all of it has finished; only then is the close
// completed and the application told to quit.
#ifndef SG_GUI_MAIN_WINDOW_H_
#define SG_GUI_MAIN_WINDOW_H_

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QApplication;
class QCloseEvent;
class QLabel;
class QTabWidget;

namespace sg::gui {

class HarvestTab;
class ResultTab;
class RulesTab;

// The application's style sheet (the theme's, under the name the window uses).
const QString& app_stylesheet();
// The theme on the whole application; replaces any earlier sheet.
void apply_app_style(QApplication& app);

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  QTabWidget* tabs = nullptr;
  HarvestTab* harvest_tab = nullptr;
  RulesTab* rules_tab = nullptr;
  ResultTab* result_tab = nullptr;
  QLabel* status_label = nullptr;
  QLabel* path_label = nullptr;

  // The window was closed but waits, hidden, for workers to finish.
  bool is_waiting_for_workers() const { return waiting_for_workers_; }
  // Some background work has not finished yet.
  bool workers_running() const;

 public slots:
  void show_status(const QString& text);

 signals:
  // A close was accepted: the window is going away.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void _on_result_ready(const QString& csv_path);
  void _on_retry_requested(const QStringList& urls);
  void _on_rules_dirty(bool dirty);
  void _on_tab_changed(int index);

 private:
  void finish_close_when_idle();

  bool waiting_for_workers_ = false;
  bool close_confirmed_ = false;
};

}  // namespace sg::gui

#endif  // SG_GUI_MAIN_WINDOW_H_
