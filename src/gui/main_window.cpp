/*
 * Builds the window from three tabs and a status bar and routes signals between them: a finished
 * harvest leads to the result tab, and a retry there leads back to the harvest tab. The rest of
 * the code is the close sequence, driven by two flags. closeEvent asks, stops the background work
 * and either accepts or hides the window with waiting_for_workers_ set. In the second case
 * finish_close_when_idle later sets close_confirmed_ and closes again, this time without
 * questions.
 */
#include "gui/main_window.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>

#include "core/base/config.h"
#include "gui/background_work.h"
#include "gui/dialogs.h"
#include "gui/harvest_tab.h"
#include "gui/qt_text.h"
#include "gui/result_tab.h"
#include "gui/rules_tab.h"
#include "gui/theme.h"

namespace sg::gui {
namespace {

// The bare title is kept apart because _on_rules_dirty rebuilds the tab text from it, so repeated
// dirty signals never pile up asterisks.
const QString kRulesTitle = "规则";

}  // namespace

const QString& app_stylesheet() { return stylesheet(); }

void apply_app_style(QApplication& app) { apply_theme(app); }

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(qt(core::APP_NAME));
  setMinimumSize(WINDOW_MIN_W, WINDOW_MIN_H);
  resize(initial_window_size());

  tabs = new QTabWidget;
  tabs->setDocumentMode(true);
  setCentralWidget(tabs);
  harvest_tab = new HarvestTab;
  rules_tab = new RulesTab;
  result_tab = new ResultTab;
  tabs->addTab(harvest_tab, "采集");
  tabs->addTab(rules_tab, kRulesTitle);
  tabs->addTab(result_tab, "结果");
  // The first load starts before the signals are connected, so its opening status text goes
  // nowhere; status_label does not exist yet at this point.
  result_tab->refresh();

  status_label = new QLabel("准备好了：粘贴店铺链接后点「开始采集」");
  status_label->setObjectName(ObjectName::STATUS_TEXT);
  path_label = new QLabel;
  path_label->setObjectName(ObjectName::CAPTION);
  statusBar()->addWidget(status_label, 1);
  statusBar()->addPermanentWidget(path_label);

  connect(harvest_tab, &HarvestTab::status_requested, this, &MainWindow::show_status);
  connect(harvest_tab, &HarvestTab::result_ready, this, &MainWindow::_on_result_ready);
  connect(rules_tab, &RulesTab::status_requested, this, &MainWindow::show_status);
  connect(rules_tab, &RulesTab::dirty_changed, this, &MainWindow::_on_rules_dirty);
  connect(result_tab, &ResultTab::status_requested, this, &MainWindow::show_status);
  connect(result_tab, &ResultTab::retry_requested, this, &MainWindow::_on_retry_requested);
  connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::_on_tab_changed);

  // This may also fire in normal use; finish_close_when_idle then returns at once because no close
  // is waiting.
  connect(&background_work(), &BackgroundWork::all_jobs_finished, this, &MainWindow::finish_close_when_idle);
}

void MainWindow::show_status(const QString& text) { status_label->setText(text); }

// The explicit refresh covers a result tab that is already in front, where currentChanged does not
// fire. Otherwise _on_tab_changed has just refreshed, and ResultTab starts no second file load
// while one is running.
void MainWindow::_on_result_ready(const QString& csv_path) {
  path_label->setText("结果文件：" + csv_path);
  tabs->setCurrentWidget(result_tab);
  result_tab->refresh();
}

void MainWindow::_on_retry_requested(const QStringList& urls) {
  const auto blank = [](const QString& url) { return url.trimmed().isEmpty(); };
  // all_of is true for an empty list too, so neither no links nor only blank ones start a harvest.
  if (std::all_of(urls.begin(), urls.end(), blank)) return;
  tabs->setCurrentWidget(harvest_tab);
  if (harvest_tab->start_with_urls(urls, true))
    show_status(QString("正在重采 %1 家失败店铺（结果补进同一个结果文件）…").arg(harvest_tab->store_total()));
  else show_status("重采没有启动");
}

void MainWindow::_on_rules_dirty(bool dirty) {
  const int index = tabs->indexOf(rules_tab);
  if (index < 0) return;
  tabs->setTabText(index, dirty ? kRulesTitle + " *" : kRulesTitle);
}

void MainWindow::_on_tab_changed(int index) {
  if (tabs->widget(index) != result_tab) return;
  result_tab->refresh();
  // refresh() picks the newest file before its background load begins, so current_csv() already
  // names it here, unless an earlier load was still running.
  const QString path = result_tab->current_csv();
  if (!path.isEmpty()) path_label->setText("结果文件：" + path);
}

bool MainWindow::workers_running() const { return !background_work().all_finished(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close() call in finish_close_when_idle passes here. Without this check the questions below
  // would be asked a second time.
  if (close_confirmed_) {
    event->accept();
    emit closed();
    return;
  }
  if (waiting_for_workers_) {  // already on its way out
    event->ignore();
    return;
  }
  if (harvest_tab->is_running()) {
    const Answer answer =
        dialogs().question(this, "采集还在进行中",
                           "现在关闭窗口会中断这一轮采集。\n\n已经采集到的数据都已经落到 data\\ 目录里了，\n"
                           "下次打开可以用断点续采接着来（已采过的店铺会自动跳过）。\n\n确定要关闭吗？");
    if (answer != Answer::Yes) {
      event->ignore();
      return;
    }
  }
  if (rules_tab->is_dirty()) {
    const Answer answer = dialogs().question(
        this, "规则还没保存", "「规则」页有改动还没点保存，关闭后会丢掉。\n\n要现在关闭吗？（点「否」可以回去保存）");
    if (answer != Answer::Yes) {
      tabs->setCurrentWidget(rules_tab);
      event->ignore();
      return;
    }
  }
  harvest_tab->cleanup();
  // All jobs are asked to stop before the one wait, so they wind down side by side during it.
  background_work().request_stop_all();
  background_work().wait();
  if (workers_running()) {
    // A thread that outlived the wait is neither ended nor destroyed: the
    // window goes out of sight and the loop runs on until the last one has
    // finished.
    event->ignore();
    // From now on all_jobs_finished completes the close, and further close events are ignored
    // until then.
    waiting_for_workers_ = true;
    hide();
    return;
  }
  close_confirmed_ = true;
  event->accept();
  emit closed();
}

void MainWindow::finish_close_when_idle() {
  if (!waiting_for_workers_ || workers_running()) return;
  waiting_for_workers_ = false;
  // Must be set before close(), because closeEvent looks at it first.
  close_confirmed_ = true;
  close();
  // The window is already hidden, so closing it cannot be relied on to end the event loop the way
  // a visible last window does.
  if (QApplication::quitOnLastWindowClosed()) QCoreApplication::quit();
}

}  // namespace sg::gui
