// The main window on Qt's offscreen platform: its tabs and status bar, how
// it links the tabs, and every way a close can go (a harvest running or not,
// rules saved or not, each answer), including a worker that outlives the
// bounded waits at close. A "running harvest" here is a real harvest worker
// waiting for a browser that never opens its port.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include "gui/background_work.h"
#include "gui/qt_text.h"
#include "gui/harvest_tab.h"
#include "gui/main_window.h"
#include "gui/result_tab.h"
#include "gui/rules_tab.h"
#include "gui/theme.h"
#include "support/app_home.h"
#include "support/fake_dialogs.h"
#include "support/never_ready_browser.h"
#include "support/process_util.h"

using sg::gui::Answer;
using sg::gui::MainWindow;
using sg::gui::testing::FakeDialogs;
namespace fs = std::filesystem;
using Kind = FakeDialogs::Kind;

namespace {

// Before anything reads the application directory.
const fs::path kHome = sg::gui::testing::app_home().path();

// close_paths compares both question texts in full, so a change of wording in the window has to be
// made here too.
const QString kHarvestQuestion =
    "现在关闭窗口会中断这一轮采集。\n\n已经采集到的数据都已经落到 data\\ 目录里了，\n"
    "下次打开可以用断点续采接着来（已采过的店铺会自动跳过）。\n\n确定要关闭吗？";
const QString kRulesQuestion = "「规则」页有改动还没点保存，关闭后会丢掉。\n\n要现在关闭吗？（点「否」可以回去保存）";

// Titles in the order the questions were asked; information and error boxes are left out, so the
// list can be compared with the expected questions directly.
QStringList question_titles(const FakeDialogs& fake) {
  QStringList titles;
  for (const auto& call : fake.calls)
    if (call.kind == Kind::Question) titles << call.title;
  return titles;
}

}  // namespace

// initTestCase runs once. init and cleanup run around every test and every data row, so no row
// sees the answers or recorded dialogs of the one before.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void tabs_and_status_bar();
  void rules_title_follows_the_dirty_mark();
  void switching_to_the_results_refreshes_them();
  void retry_requests_data();
  void retry_requests();
  void close_paths_data();
  void close_paths();
  void close_waits_hidden_for_a_worker_that_outlives_the_waits();

 private:
  // A harvest that runs until it is stopped: its browser never answers.
  void start_endless_harvest(MainWindow& window);
  void end_harvest(MainWindow& window);

  // Shared with scope_, so the tests can queue answers and read the recorded calls while the
  // window is using it.
  std::shared_ptr<FakeDialogs> fake_;
  // Puts fake_ in place of the real dialogs for as long as it lives; without it a question would
  // wait for a person.
  std::unique_ptr<sg::gui::ScopedDialogs> scope_;
};

void MainWindowTest::initTestCase() {
  sg::gui::apply_theme(*qApp);
  // The window's own quit after a deferred close would end the test's loop.
  QApplication::setQuitOnLastWindowClosed(false);
}

void MainWindowTest::init() {
  sg::gui::testing::app_home().reset();
  const fs::path browser = sg::test::write_never_ready_browser(kHome, SG_BINARY_DIR);
  // Written before a test builds its window. The port is a free one, so no other program answers
  // there and the harvest keeps waiting for its browser.
  sg::gui::testing::app_home().write_config(
      "crawl:\n  login_check: false\n  delay: [0, 0]\nbrowser:\n  port: " + std::to_string(sg::test::free_port()) +
      "\n  chrome_path: " + browser.string() + "\n  headless: true\n  user_data_dir: " + (kHome / "profile").string() +
      "\n");
  fake_ = std::make_shared<FakeDialogs>();
  scope_ = std::make_unique<sg::gui::ScopedDialogs>(fake_);
}

// Ends the replacement of the dialogs; fake_ itself stays until the next init puts a new one in
// its place.
void MainWindowTest::cleanup() { scope_.reset(); }

void MainWindowTest::start_endless_harvest(MainWindow& window) {
  // The store address is never visited, because the worker is still waiting for its browser when
  // the test stops it.
  QVERIFY(window.harvest_tab->start_with_urls({"http://127.0.0.1:9/store/1"}, false));
  QVERIFY(window.harvest_tab->is_running());
}

void MainWindowTest::end_harvest(MainWindow& window) {
  // cleanup() asks the worker to stop, and its end may come later. The wait keeps the event loop
  // turning, so that the end can be reported before the window is destroyed.
  window.harvest_tab->cleanup();
  QTRY_VERIFY_WITH_TIMEOUT(!window.harvest_tab->is_running(), 15000);
}

// Pins the tab order of harvest, rules, results. The other tests switch tabs by these numbers, 0
// to 2.
void MainWindowTest::tabs_and_status_bar() {
  MainWindow window;
  QCOMPARE(window.windowTitle(), QString("QuarrixV4.8"));
  QCOMPARE(window.minimumSize(), QSize(960, 700));
  QVERIFY(window.tabs->documentMode());
  QCOMPARE(window.tabs->count(), 3);
  QCOMPARE(window.tabs->widget(0), static_cast<QWidget*>(window.harvest_tab));
  QCOMPARE(window.tabs->widget(1), static_cast<QWidget*>(window.rules_tab));
  QCOMPARE(window.tabs->widget(2), static_cast<QWidget*>(window.result_tab));
  QCOMPARE(window.tabs->tabText(0), QString("采集"));
  QCOMPARE(window.tabs->tabText(1), QString("规则"));
  QCOMPARE(window.tabs->tabText(2), QString("结果"));
  QCOMPARE(window.status_label->objectName(), QString("statusText"));
  QCOMPARE(window.path_label->objectName(), QString("caption"));
  // Stays empty because no result file exists in the new application directory.
  QCOMPARE(window.path_label->text(), QString());
  // The result tab's first load reports in the status bar once it is done.
  QTRY_COMPARE(window.status_label->text(), QString("还没有结果文件"));
  window.show_status("配置已保存");
  QCOMPARE(window.status_label->text(), QString("配置已保存"));
  // The sheet set by apply_theme in initTestCase must still be in force once a window has been
  // built.
  QVERIFY(sg::gui::app_stylesheet() == sg::gui::stylesheet());
}

// Goes through both ways of clearing the mark: saving the edit and dropping it by a reload.
void MainWindowTest::rules_title_follows_the_dirty_mark() {
  MainWindow window;
  window.rules_tab->max_pages->setValue(12);
  QCOMPARE(window.tabs->tabText(1), QString("规则 *"));
  window.rules_tab->save_to_config();
  QCOMPARE(window.tabs->tabText(1), QString("规则"));
  QCOMPARE(window.status_label->text(), QString("配置已保存"));
  // Has to differ from the 12 just saved, since a spin box signals only when its value really
  // changes.
  window.rules_tab->max_pages->setValue(13);
  QCOMPARE(window.tabs->tabText(1), QString("规则 *"));
  window.rules_tab->reload_from_config();
  QCOMPARE(window.tabs->tabText(1), QString("规则"));
}

void MainWindowTest::switching_to_the_results_refreshes_them() {
  fs::create_directories(kHome / "data");
  const fs::path csv = kHome / "data" / "result_260918_0240.csv";
  // One header and one data row, which gives the count of 1 in the status further down. The
  // temporary stream closes at the end of the statement, so the file is complete before the window
  // looks for it.
  std::ofstream(csv) << "\xEF\xBB\xBF商品标题,分类\na,b\n";
  MainWindow window;
  // The first load has to be over before the spy is attached, otherwise its messages would be
  // counted as well.
  QTRY_VERIFY(!window.result_tab->is_loading());
  QSignalSpy status(window.result_tab, &sg::gui::ResultTab::status_requested);
  // Passing through the rules and harvest tabs must not start a load.
  window.tabs->setCurrentIndex(1);
  window.tabs->setCurrentIndex(0);
  QCOMPARE(status.count(), 0);
  window.tabs->setCurrentIndex(2);
  // Checked without returning to the event loop: the switch itself announces the load, and the
  // file's name is shown before its rows have been read.
  QCOMPARE(status.count(), 1);
  QCOMPARE(status.at(0).at(0).toString(), QString("正在读取结果文件…"));
  QCOMPARE(window.path_label->text(), "结果文件：" + sg::gui::qt_path(csv));
  QTRY_COMPARE(window.status_label->text(), QString("已加载 1 行预览（共 1 行）"));
  // A harvest's result names its file and opens the results.
  window.tabs->setCurrentIndex(0);
  // Emitted by hand in place of a finished harvest, which tests how the window links the tabs
  // without running one.
  emit window.harvest_tab->result_ready(sg::gui::qt_path(csv));
  QCOMPARE(window.tabs->currentWidget(), static_cast<QWidget*>(window.result_tab));
  QCOMPARE(window.path_label->text(), "结果文件：" + sg::gui::qt_path(csv));
}

void MainWindowTest::retry_requests_data() {
  QTest::addColumn<QStringList>("urls");
  QTest::addColumn<bool>("running");
  QTest::addColumn<QString>("status");  // empty: no tab switch, no status
  QTest::newRow("all blank") << QStringList{"", "   ", "\t"} << false << "";
  // The retry is refused, but the window still goes to the harvest tab, where the running harvest
  // can be seen.
  QTest::newRow("while a harvest runs") << QStringList{"https://s.test/store/1"} << true << "重采没有启动";
}

void MainWindowTest::retry_requests() {
  QFETCH(QStringList, urls);
  QFETCH(bool, running);
  QFETCH(QString, status);
  MainWindow window;
  QTRY_VERIFY(!window.result_tab->is_loading());
  if (running) start_endless_harvest(window);
  // Starts on the rules tab, which is neither the sender nor the target, so staying at 1 and
  // moving to 0 can be told apart.
  window.tabs->setCurrentIndex(1);
  window.show_status("before");
  emit window.result_tab->retry_requested(urls);
  if (status.isEmpty()) {
    QCOMPARE(window.tabs->currentIndex(), 1);
    QCOMPARE(window.status_label->text(), QString("before"));
  } else {
    QCOMPARE(window.tabs->currentIndex(), 0);
    QCOMPARE(window.status_label->text(), status);
    QCOMPARE(fake_->last(Kind::Information)->title, QString("正在采集中"));
  }
  // Stops the worker while the window still exists.
  if (running) end_harvest(window);
}

// The harvest question comes before the rules question, and a "no" ends the closing at once. With
// both pending, answers {no} give just the first title, while {yes, no} give both and the window
// stays open.
void MainWindowTest::close_paths_data() {
  QTest::addColumn<bool>("running");
  QTest::addColumn<bool>("dirty");
  QTest::addColumn<QList<int>>("answers");
  QTest::addColumn<QStringList>("asked");
  QTest::addColumn<bool>("closes");
  // The answers travel through the table as plain integers and are cast back in close_paths.
  const int yes = int(Answer::Yes), no = int(Answer::No);
  const QString h = "采集还在进行中", r = "规则还没保存";
  QTest::newRow("idle, saved") << false << false << QList<int>{} << QStringList{} << true;
  QTest::newRow("idle, unsaved, no") << false << true << QList<int>{no} << QStringList{r} << false;
  QTest::newRow("idle, unsaved, yes") << false << true << QList<int>{yes} << QStringList{r} << true;
  QTest::newRow("running, no") << true << false << QList<int>{no} << QStringList{h} << false;
  QTest::newRow("running, yes") << true << false << QList<int>{yes} << QStringList{h} << true;
  QTest::newRow("running, unsaved, no") << true << true << QList<int>{no} << QStringList{h} << false;
  QTest::newRow("running, unsaved, yes, no") << true << true << QList<int>{yes, no} << QStringList{h, r} << false;
  QTest::newRow("running, unsaved, yes, yes") << true << true << QList<int>{yes, yes} << QStringList{h, r} << true;
}

void MainWindowTest::close_paths() {
  QFETCH(bool, running);
  QFETCH(bool, dirty);
  QFETCH(QList<int>, answers);
  QFETCH(QStringList, asked);
  QFETCH(bool, closes);
  MainWindow window;
  window.show();
  QTRY_VERIFY(!window.result_tab->is_loading());
  if (running) start_endless_harvest(window);
  if (dirty) window.rules_tab->max_pages->setValue(42);
  // Queued before the close, because close() asks its questions and needs the answers before it
  // returns.
  for (int a : answers) fake_->answers.push_back(static_cast<Answer>(a));
  QSignalSpy closed(&window, &MainWindow::closed);

  window.close();
  // Compares number and order as well, so a question too many or in the wrong place fails the row.
  QCOMPARE(question_titles(*fake_), asked);
  for (const auto& call : fake_->calls) {
    // Each question has to belong to this window, so that it opens in front of it and blocks it.
    QCOMPARE(call.parent, static_cast<QWidget*>(&window));
    QCOMPARE(call.text, call.title == "采集还在进行中" ? kHarvestQuestion : kRulesQuestion);
  }
  if (closes) {
    // A stopped harvest may need a moment past the bounded wait to end.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 20000);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.harvest_tab->is_running());
  } else {
    // Gives a close that was merely postponed the time to show up before the count is taken as
    // zero.
    QTest::qWait(50);
    QCOMPARE(closed.count(), 0);
    QVERIFY(window.isVisible());
    // A refused close must leave a running harvest running, also when the refusal came at the
    // second question.
    QCOMPARE(window.harvest_tab->is_running(), running);
    // "No" to the rules question goes back to the rules.
    if (asked.endsWith("规则还没保存")) QCOMPARE(window.tabs->currentWidget(), static_cast<QWidget*>(window.rules_tab));
    // The window is about to go out of scope, so the harvest left running by "no" has to end
    // first.
    if (running) end_harvest(window);
  }
}

// A close with work still going on happens in two steps: the window hides at once, and `closed`
// follows when the last worker has ended.
void MainWindowTest::close_waits_hidden_for_a_worker_that_outlives_the_waits() {
  MainWindow window;
  window.show();
  QTRY_VERIFY(!window.result_tab->is_loading());
  // Background work that takes longer than the bounded wait.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The guarded pointer turns null when the job is deleted, so the check below can tell a job that
  // still runs from one that was destroyed.
  QPointer<sg::gui::BackgroundJob> lingering = sg::gui::background_work().run<bool>(
      &window,
      [ended] {
        // Has to stay longer than the window's bounded wait at close. If that wait is ever raised
        // above 4.5 s, this must grow with it, or the close would succeed at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        *ended = true;
        return true;
      },
      [](const bool&) {});
  QSignalSpy closed(&window, &MainWindow::closed);

  // close() returns false because the close event was refused, although the window has already
  // disappeared from the screen.
  QVERIFY(!window.close());
  QVERIFY(window.isHidden());
  QVERIFY(window.is_waiting_for_workers());
  QVERIFY(lingering && lingering->is_running());  // neither ended nor destroyed
  QVERIFY(!window.close());                       // a second close changes nothing
  QCOMPARE(closed.count(), 0);

  QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15000);
  // Shows that `closed` came after the job had finished and not after some time limit.
  QVERIFY(*ended);
  QVERIFY(!window.is_waiting_for_workers());
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
