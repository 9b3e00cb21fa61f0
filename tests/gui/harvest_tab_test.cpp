// The harvest tab on Qt's offscreen platform, driven through its real widgets
// and the worker's signals as the GUI thread receives them; every message
// box is answered by the test's dialogs. The harvest worker runs for real,
// against browsers that never come (no browser page is needed here).
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBlock>
#include <QtTest>

#include "core/base/config.h"
#include "gui/block_dialog.h"
#include "gui/harvest_tab.h"
#include "gui/labels.h"
#include "gui/theme.h"
#include "gui/worker.h"
#include "support/app_home.h"
#include "support/fake_dialogs.h"
#include "support/never_ready_browser.h"

using sg::gui::HarvestTab;
using sg::gui::HarvestTabOptions;
using sg::gui::ParsedLinks;
using sg::gui::testing::FakeDialogs;
using Kind = FakeDialogs::Kind;
namespace fs = std::filesystem;

namespace {

// Before anything reads the application directory.
const fs::path kHome = sg::gui::testing::app_home().path();

// A label without the property gives an invalid QVariant and so an empty string, which equals none
// of the states the tests expect.
QString state_of(const QLabel* label) { return label->property(sg::gui::STATE_PROPERTY).toString(); }

// The text and colour of each line of the log area.
struct LogLine {
  QString text;
  // As QColor::name() writes it, "#rrggbb" in lower case; empty for a line without text.
  QString colour;
};
// Walks the document block by block, one block per line. Only the first fragment of a line gives
// its colour, so a line of several colours is reported by its first. An empty document still has
// one block, so the list has at least one entry and last() can be called on it.
QList<LogLine> log_lines(const HarvestTab& tab) {
  QList<LogLine> lines;
  for (QTextBlock b = tab.log_edit()->document()->begin(); b.isValid(); b = b.next()) {
    QString colour;
    // A block without text has no fragment to read a format from, so its colour stays empty.
    if (b.begin() != b.end()) colour = b.begin().fragment().charFormat().foreground().color().name();
    lines.append({b.text(), colour});
  }
  return lines;
}
// Compares whole lines for equality. The text must hold no line break, since a block never
// contains one.
bool logged(const HarvestTab& tab, const QString& text) {
  for (const LogLine& line : log_lines(tab))
    if (line.text == text) return true;
  return false;
}

// A browser that never comes: "Chrome" is a script that sleeps, so the
// worker waits for the DevTools port until it is stopped.
void write_sleeping_browser_config() {
  // Call this before make_tab(), so that the tab and the worker it starts find these settings. The
  // two-space indent keeps headless under browser, while crawl at the margin opens a section of
  // its own.
  const fs::path script = sg::test::write_never_ready_browser(kHome, SG_BINARY_DIR);
  sg::gui::testing::app_home().write_config("browser:\n  port: 1\n  chrome_path: " + script.string() +
                                            "\n  headless: true\ncrawl:\n  login_check: false\n");
}

// A "Chrome" that does not exist: the worker ends at once with an error.
void write_missing_browser_config() {
  sg::gui::testing::app_home().write_config("browser:\n  port: 1\n  chrome_path: " + (kHome / "no-chrome").string() +
                                            "\ncrawl:\n  login_check: false\n");
}

// Builds the Default/Network/Cookies database of a Chrome profile with a single cookie row for the
// host. The host is put into the SQL text as it stands, so it must be a plain name without a quote
// character.
void write_cookie_db(const fs::path& profile, const char* host) {
  fs::create_directories(profile / "Default" / "Network");
  sqlite3* db = nullptr;
  sqlite3_open((profile / "Default" / "Network" / "Cookies").string().c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE cookies (host_key TEXT NOT NULL, name TEXT, value TEXT)", nullptr, nullptr, nullptr);
  const std::string insert = std::string("INSERT INTO cookies VALUES ('") + host + "', 'x', 'y')";
  sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
  // Each statement has committed by itself, and closing releases the file before the tab looks at
  // it.
  sqlite3_close(db);
}

}  // namespace

// Qt Test runs each private slot as a test of its own, with init() before and cleanup() after it;
// a slot ending in _data supplies the rows for the slot of the same name. Most tests make a tab
// with make_tab(), act on it through mouse clicks or send(), then read its labels, log and the
// recorded dialogs. Tests that start a real worker write a browser configuration first and wait
// with ends().
class HarvestTabTest : public QObject {
  Q_OBJECT

 private:
  // Shared with scope_, so a test can read what the tab asked and set the answers in advance.
  std::shared_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<sg::gui::ScopedDialogs> scope_;

  // A tab as the window makes it, with its start-up check already run.
  std::unique_ptr<HarvestTab> make_tab(HarvestTabOptions options = {}) {
    // Overwrites the delay the caller passed. The check is called by hand below instead of by a
    // timer, so its result is already on the widgets when the tab is returned.
    options.login_check_delay_ms = -1;
    auto tab = std::make_unique<HarvestTab>(nullptr, options);
    tab->auto_login_check();
    return tab;
  }
  // Calls a slot by name, as a signal of the worker would. The tab lives in the calling thread, so
  // the slot has run to its end when send() returns; the Q_ARG values are only pointers to
  // temporaries of the calling expression, which is enough for such a direct call.
  static void send(HarvestTab& tab, const char* slot, QGenericArgument a = {}, QGenericArgument b = {},
                   QGenericArgument c = {}, QGenericArgument d = {}) {
    // Fails when the tab has no invokable method with this name and these argument types. QVERIFY
    // leaves only this helper: the failure is recorded, but the calling test goes on to its next
    // line.
    QVERIFY(QMetaObject::invokeMethod(&tab, slot, a, b, c, d));
  }
  // Runs until the tab has left the running state (the worker's thread ended).
  static bool ends(HarvestTab& tab, int ms = 60000) {
    // qWaitFor keeps processing events between its checks, without which signals queued by the
    // worker's thread would not reach the tab. On a timeout it returns false, so callers must test
    // the result.
    return QTest::qWaitFor([&] { return !tab.is_running(); }, ms);
  }

 private slots:
  void initTestCase() { sg::gui::apply_theme(*qApp); }
  void init() {
    // New for each test, so counts and prepared answers do not carry over from the one before.
    dialogs_ = std::make_shared<FakeDialogs>();
    scope_ = std::make_unique<sg::gui::ScopedDialogs>(dialogs_);
    sg::gui::testing::app_home().reset();
  }
  // Runs after a failed test too. Ending the scope here matters for init(): assigning to a
  // unique_ptr that is still full would create the new scope before the old one is destroyed, so
  // the two would overlap.
  void cleanup() { scope_.reset(); }

  // ---- The store box -----------------------------------------------------------------

  void parses_the_store_box_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("skipped");
    QTest::newRow("comments and blanks only") << "# note\n\n   \n  # another" << QStringList() << QStringList();
    QTest::newRow("scheme added after leading slashes")
        << "//www.AliExpress.com/store/1\n  aliexpress.ru/store/2  "
        << QStringList({"https://www.AliExpress.com/store/1", "https://aliexpress.ru/store/2"}) << QStringList();
    QTest::newRow("same link with and without scheme")
        << "https://www.aliexpress.com/store/1\nwww.aliexpress.com/store/1\nHTTPS://x.test/s"
        << QStringList({"https://www.aliexpress.com/store/1", "HTTPS://x.test/s"}) << QStringList();
    // A note such as #x appears in neither list, while the three other unusable lines are reported
    // in their order. An http link keeps its scheme; it is not turned into https.
    QTest::newRow("lines that are no links")
        << "store 1\nhttp://127.0.0.1/store/9\naliexpress com\n#x\nfoo" << QStringList({"http://127.0.0.1/store/9"})
        << QStringList({"store 1", "aliexpress com", "foo"});
  }
  void parses_the_store_box() {
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    QFETCH(QStringList, skipped);
    auto tab = make_tab();
    // parse_store_urls() takes no text but reads the box, so the row's text has to go in through
    // the widget.
    tab->store_edit()->setPlainText(text);
    const ParsedLinks parsed = tab->parse_store_urls();
    QCOMPARE(parsed.links, links);
    QCOMPARE(parsed.skipped, skipped);
  }

  void refuses_to_start_without_links() {
    auto tab = make_tab();
    // One note and four unusable lines: the note is not counted, so the log reports 4 skipped
    // lines and names the first three, a, b and c, followed by an ellipsis.
    tab->store_edit()->setPlainText("# only a note\na\nb\nc\nd\n");
    QTest::mouseClick(tab->start_button(), Qt::LeftButton);
    QVERIFY(!tab->is_running());
    // One box only: the missing links are told in a dialog, the skipped lines just in the log.
    QCOMPARE(dialogs_->count(Kind::Information), 1);
    QCOMPARE(dialogs_->last(Kind::Information)->title, QString("还没有店铺链接"));
    QCOMPARE(dialogs_->last(Kind::Information)->text, QString("请先在上面的文本框里粘贴至少一个店铺链接（一行一个）。\n"
                                                              "\n形如：https://www.aliexpress.com/store/1100123456"));
    const LogLine warning = log_lines(*tab).last();
    QCOMPARE(warning.text, QString("（已跳过 4 行不像链接的内容：a、b、c…）"));
    QCOMPARE(warning.colour, QString("#b45309"));
    QVERIFY(tab->store_edit()->placeholderText().startsWith(
        "在这里粘贴店铺链接，一行一个。例如：\nhttps://www.aliexpress.com/store/1100123456\n"));
  }

  // ---- The progress block ----------------------------------------------------------------

  void progress_texts_follow_the_signals() {
    auto tab = make_tab();
    QSignalSpy status(tab.get(), &HarvestTab::status_requested);
    QSignalSpy ready(tab.get(), &HarvestTab::result_ready);
    QCOMPARE(tab->store_label()->fullText(), QString("店铺进度：尚未开始"));
    QCOMPARE(tab->page_label()->text(), QString("当前页码：—"));

    send(*tab, "on_store_started", Q_ARG(int, 2), Q_ARG(int, 3), Q_ARG(QString, "https://127.0.0.1/store/2"));
    QCOMPARE(tab->store_label()->fullText(), QString("店铺进度：2 / 3 家"));
    QCOMPARE(tab->progress_bar()->maximum(), 3);
    // The bar counts finished stores, so starting store 2 of 3 puts it at 1.
    QCOMPARE(tab->progress_bar()->value(), 1);
    QCOMPARE(tab->current_url_label()->fullText(), QString("https://127.0.0.1/store/2"));
    QCOMPARE(tab->current_url_label()->toolTip(), QString("https://127.0.0.1/store/2"));
    QCOMPARE(tab->page_label()->text(), QString("当前页码：第 1 页"));

    send(*tab, "on_page_progress", Q_ARG(QString, "https://127.0.0.1/store/2?page=3"), Q_ARG(int, 3), Q_ARG(int, 120),
         Q_ARG(int, 17));
    QCOMPARE(tab->page_label()->text(), QString("当前页码：第 3 页"));
    // These two numbers belong to the current store; the total for the whole run comes with its
    // own signal below.
    QCOMPARE(tab->parsed_label()->text(), QString("本店解析 120 条 / 入库 17 条"));
    QCOMPARE(tab->current_url_label()->fullText(), QString("https://127.0.0.1/store/2?page=3"));
    send(*tab, "on_totals_changed", Q_ARG(int, 42));
    QCOMPARE(tab->total_label()->text(), QString("累计入库 42 条"));

    // Index 0 counts as the first store, an index past the total as the last.
    send(*tab, "on_store_finished", Q_ARG(int, 0), Q_ARG(int, 3), Q_ARG(QString, ""), Q_ARG(QString, "完成"));
    QCOMPARE(tab->store_label()->fullText(), QString("店铺进度：1 / 3 家"));
    // Finishing a store counts it, unlike starting one: the index, once brought into 1 to 3, is
    // the bar's value itself.
    QCOMPARE(tab->progress_bar()->value(), 1);
    QCOMPARE(status.last().at(0).toString(), QString("完成"));
    send(*tab, "on_store_finished", Q_ARG(int, 7), Q_ARG(int, 3), Q_ARG(QString, ""), Q_ARG(QString, ""));
    QCOMPARE(tab->store_label()->fullText(), QString("店铺进度：3 / 3 家"));
    QCOMPARE(tab->progress_bar()->value(), 3);

    // No rows in the final count: the last running total is shown.
    send(*tab, "on_finished_all", Q_ARG(int, 2), Q_ARG(int, 0), Q_ARG(QString, "/data/result_1.csv"));
    QCOMPARE(tab->total_label()->text(), QString("累计入库 42 条"));
    // The signal gives 2 stores but no number to compare them with; the 3 is remembered from the
    // signals before it.
    QCOMPARE(tab->store_label()->fullText(), QString("店铺进度：2 / 3 家（已完成）"));
    // The log and the status line report the count of 0 as it was received; only the label falls
    // back to 42.
    QVERIFY(logged(*tab, "全部完成：共 2 家店铺，入库 0 条。结果文件：/data/result_1.csv"));
    QCOMPARE(status.last().at(0).toString(), QString("采集完成，共 2 家店、0 条商品。"));
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.last().at(0).toString(), QString("/data/result_1.csv"));
  }

  void end_of_run_messages() {
    auto tab = make_tab();
    QSignalSpy status(tab.get(), &HarvestTab::status_requested);
    // An empty message is replaced by 未知错误 in all three places: dialog, log and status line. Each
    // signal is checked right after it is sent, because the checks read the latest entry.
    send(*tab, "on_error", Q_ARG(QString, ""));
    QCOMPARE(dialogs_->last(Kind::Critical)->title, QString("采集出错"));
    QCOMPARE(dialogs_->last(Kind::Critical)->text,
             QString("未知错误\n\n可以先去看看 data\\ 目录下有没有已产生的部分结果。修好后重新点「开始采集」，"
                     "已经采过的店铺会自动跳过（断点续采）。"));
    QCOMPARE(log_lines(*tab).last().text, QString("出错了：未知错误"));
    QCOMPARE(log_lines(*tab).last().colour, QString("#c0392b"));
    QCOMPARE(status.last().at(0).toString(), QString("采集出错：未知错误"));

    send(*tab, "on_failed_stores", Q_ARG(QStringList, QStringList({"https://a/store/1", "https://a/store/2"})),
         Q_ARG(int, 2));
    QCOMPARE(log_lines(*tab).last().text, QString("有 2 家店铺采集失败，可到「结果」页一键重采。"));
    QCOMPARE(status.last().at(0).toString(), QString("有 2 家店铺采集失败，可到「结果」页一键重采"));
    // Without a result path the message is the bare word for stopped.
    send(*tab, "on_stopped_done", Q_ARG(QString, ""));
    QCOMPARE(log_lines(*tab).last().text, QString("已停止"));
    QCOMPARE(status.last().at(0).toString(), QString("已停止"));

    // An address of blanks counts as none: the dialog then says that the login page is opened in
    // the background instead of showing an empty line.
    send(*tab, "on_login_required", Q_ARG(QString, "  "));
    QCOMPARE(log_lines(*tab).last().text, QString("需要在 Chrome 里登录速卖通"));
    QCOMPARE(dialogs_->last(Kind::Warning)->title, QString("请先登录速卖通"));
    QVERIFY(dialogs_->last(Kind::Warning)->text.endsWith("\n\n登录页地址：（由后台自动打开）"));
    QCOMPARE(status.last().at(0).toString(), QString("需要登录速卖通账号"));
  }

  // ---- The log area ------------------------------------------------------------------------

  void log_lines_keep_colour_blanks_and_limit() {
    auto tab = make_tab();
    tab->log_edit()->clear();
    for (int i = 0; i < sg::gui::MAX_LOG_LINES + 150; ++i) {
      const int level = i % 3 == 0 ? 20 : i % 3 == 1 ? 30 : 45;
      send(*tab, "on_log", Q_ARG(QString, QString("10:00:00    <b>line %1</b>").arg(i)), Q_ARG(int, level));
    }
    const QList<LogLine> lines = log_lines(*tab);
    QCOMPARE(lines.size(), sg::gui::MAX_LOG_LINES);
    // The oldest lines left at the top; text shown as written, blanks kept.
    QCOMPARE(lines.first().text, QString("10:00:00    <b>line 150</b>"));
    QCOMPARE(lines.first().colour, QString("#1f2937"));
    QCOMPARE(lines[1].colour, QString("#b45309"));
    QCOMPARE(lines[2].colour, QString("#c0392b"));

    QTest::mouseClick(tab->clear_log_button(), Qt::LeftButton);
    QCOMPARE(tab->log_edit()->toPlainText(), QString());
  }

  // Lines wider than the log bring up its horizontal scroll bar, which
  // shortens the view; the view follows the newest line all the same, also
  // while the tab is hidden behind another one, unless the person has
  // scrolled up to read.
  void the_log_follows_the_newest_line() {
    QTabWidget window;
    // Created with new because addTab() hands it to the window, which deletes it with its other
    // pages.
    auto* tab_ptr = new HarvestTab(nullptr, HarvestTabOptions{false, -1});
    HarvestTab& tab = *tab_ptr;
    window.addTab(tab_ptr, "采集");
    window.addTab(new QWidget, "规则");
    window.resize(900, 700);
    window.show();
    // Before the window is exposed, the log's size and scroll range are not those a person would
    // see.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPlainTextEdit* log = tab.log_edit();
    QScrollBar* bar = log->verticalScrollBar();
    // Lets pending layout and scroll bar changes happen first, then asks for two things: the bar
    // stands at its end, and the text near the lower left corner of the view belongs to the last
    // line. The second check looks at what the view really shows, not just at the bar's number.
    const auto newest_line_shown = [&] {
      QCoreApplication::processEvents();
      const QTextCursor bottom = log->cursorForPosition(QPoint(4, log->viewport()->height() - 4));
      return bar->value() == bar->maximum() && bottom.block() == log->document()->lastBlock();
    };
    // Counts on over all calls of add(), so no two lines carry the same number.
    int n = 0;
    const auto add = [&](int lines, bool wide) {
      for (int i = 0; i < lines; ++i, ++n) {
        const QString text = QString("10:00:00  line %1 ").arg(n) + (wide ? QString(400, 'w') : QString());
        send(tab, "on_log", Q_ARG(QString, text), Q_ARG(int, 20));
      }
    };

    add(60, false);
    QVERIFY(!log->horizontalScrollBar()->isVisible());
    // 60 lines must be more than the view holds, or the checks that follow would pass without any
    // scrolling.
    QVERIFY(bar->maximum() > 0);
    QVERIFY(newest_line_shown());
    add(1, true);  // the horizontal bar comes up after this line, from the event loop
    QTRY_VERIFY(log->horizontalScrollBar()->isVisible());
    QVERIFY(newest_line_shown());
    // n is 61 after the 60 short lines and the wide one, so the condition is false and these 30
    // lines are short.
    add(30, n % 2 == 0);
    QVERIFY(newest_line_shown());

    // A click in the log moves its cursor; the view still follows.
    QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    add(10, true);
    QVERIFY(newest_line_shown());

    // Lines arriving behind another tab.
    window.setCurrentIndex(1);
    add(40, true);
    window.setCurrentIndex(0);
    QVERIFY(newest_line_shown());

    // Scrolled up to read: the place is kept until the person scrolls back down.
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();
    add(20, true);
    QCOMPARE(bar->value(), place);
    // Being back at the end is all it takes to make the view follow again.
    bar->setValue(bar->maximum());
    add(5, false);
    QVERIFY(newest_line_shown());
  }

  // ---- Starting, stopping, retries -------------------------------------------------------------

  void a_harvest_runs_until_its_thread_ends_after_a_stop() {
    write_sleeping_browser_config();
    auto tab = make_tab();
    QSignalSpy status(tab.get(), &HarvestTab::status_requested);
    // Two different links, which gives the 0 / 2 in the progress line. They point at this machine,
    // and the worker does not get past waiting for its browser.
    tab->store_edit()->setPlainText("http://127.0.0.1:1/store/1\nhttp://127.0.0.1:1/store/2");
    QVERIFY(tab->start_button()->isEnabled());
    QVERIFY(!tab->stop_button()->isEnabled());
    QTest::mouseClick(tab->start_button(), Qt::LeftButton);

    QVERIFY(tab->is_running());
    QVERIFY(tab->harvest_worker());
    QVERIFY(!tab->harvest_worker()->reuse_run());
    QCOMPARE(tab->start_button()->text(), QString("采集中…"));
    QVERIFY(!tab->start_button()->isEnabled());
    QVERIFY(tab->stop_button()->isEnabled());
    QVERIFY(tab->store_edit()->isReadOnly());
    QVERIFY(!tab->clear_button()->isEnabled());
    QCOMPARE(tab->store_label()->fullText(), QString("店铺进度：0 / 2 家"));
    QVERIFY(logged(*tab, "开始采集：共 2 家店铺。"));
    QCOMPARE(status.last().at(0).toString(), QString("正在采集 2 家店铺…"));

    // A second start, a retry and a login while it runs are refused.
    QTest::mouseClick(tab->start_button(), Qt::LeftButton);
    QVERIFY(!tab->start_with_urls({"http://127.0.0.1:1/store/3"}));
    QCOMPARE(dialogs_->last(Kind::Information)->title, QString("正在采集中"));
    QCOMPARE(dialogs_->last(Kind::Information)->text,
             QString("现在正在采集，请先点「停止采集」或等这一轮跑完，再回来重采失败店铺。"));
    QTest::mouseClick(tab->go_login_button(), Qt::LeftButton);
    QCOMPARE(dialogs_->last(Kind::Information)->text,
             QString("现在正在采集，请等这一轮跑完再重新登录（换账号 / 登录过期）。"));

    // The worker waits for its browser; the stop reaches that wait. The tab
    // stays running until the thread has ended.
    QTest::qWait(300);
    QTest::mouseClick(tab->stop_button(), Qt::LeftButton);
    QVERIFY(logged(*tab, "已发出停止指令，正在收尾…"));
    // The click only asks for the stop and returns; the GUI thread does not block until the worker
    // is done.
    QVERIFY(tab->is_running());
    QVERIFY(ends(*tab, 20000));
    // The tab gives up its worker when the run ends, so a pointer fetched earlier must not be used
    // after this.
    QVERIFY(!tab->harvest_worker());
    QCOMPARE(tab->start_button()->text(), QString("开始采集"));
    QVERIFY(tab->start_button()->isEnabled());
    QVERIFY(!tab->store_edit()->isReadOnly());
    QCOMPARE(status.last().at(0).toString(), QString("已结束（可以继续开始新一轮采集）"));
  }

  void a_retry_that_does_not_start_leaves_no_reuse_behind() {
    write_sleeping_browser_config();
    auto tab = make_tab();
    // Nothing usable: refused with its own box.
    QVERIFY(!tab->start_with_urls({"  ", "# note"}));
    QCOMPARE(dialogs_->last(Kind::Information)->title, QString("没有可重采的链接"));
    QCOMPARE(dialogs_->last(Kind::Information)->text, QString("没有拿到有效的店铺链接，无法开始重采。"));
    // Entries are not tested for the link pattern here, but the start is:
    // the box is filled, nothing starts, and the answer says so.
    QVERIFY(!tab->start_with_urls({" http:store-1 "}, true));
    // The box is filled before the start is tried, and the trimmed entry stays there although the
    // start was refused.
    QCOMPARE(tab->store_edit()->toPlainText(), QString("http:store-1"));
    QCOMPARE(dialogs_->last(Kind::Information)->title, QString("还没有店铺链接"));
    QVERIFY(!tab->is_running());

    // The next ordinary start begins a run of its own.
    tab->store_edit()->setPlainText("http://127.0.0.1:1/store/1");
    QTest::mouseClick(tab->start_button(), Qt::LeftButton);
    QVERIFY(tab->harvest_worker());
    QVERIFY(!tab->harvest_worker()->reuse_run());
    tab->stop_harvest();
    // The thread must have ended first, since a retry during a run is refused.
    QVERIFY(ends(*tab, 20000));

    // A retry that starts: the box holds its links, the run is reused, and
    // no login is needed for it.
    tab->store_edit()->clear();
    QTest::mouseClick(tab->force_login_button(), Qt::LeftButton);
    QVERIFY(tab->start_with_urls({"127.0.0.1:1/store/5", "//127.0.0.1:1/store/5", "http://127.0.0.1:1/store/6"}));
    QCOMPARE(tab->store_edit()->toPlainText(), QString("https://127.0.0.1:1/store/5\nhttp://127.0.0.1:1/store/6"));
    QVERIFY(tab->harvest_worker()->reuse_run());
    // Nothing else stops this run: cleanup() has to reach the waiting worker just as the stop
    // button does.
    tab->cleanup();
    QVERIFY(ends(*tab, 20000));
  }

  void a_tab_closed_while_its_worker_runs_waits_for_it() {
    write_sleeping_browser_config();
    auto tab = make_tab();
    tab->store_edit()->setPlainText("http://127.0.0.1:1/store/1");
    QTest::mouseClick(tab->start_button(), Qt::LeftButton);
    // A QPointer turns null when its object is destroyed, so it can be tested after the tab is
    // gone, where a plain pointer would dangle.
    QPointer<sg::gui::HarvestWorker> worker = tab->harvest_worker();
    QVERIFY(worker && worker->is_running());
    // Without cleanup(): destroying a thread that still runs would end this program.
    tab.reset();
    QVERIFY(!worker);
  }

  void a_worker_error_ends_the_run() {
    write_missing_browser_config();
    auto tab = make_tab();
    tab->store_edit()->setPlainText("http://127.0.0.1:1/store/1");
    QTest::mouseClick(tab->start_button(), Qt::LeftButton);
    QVERIFY(ends(*tab, 20000));
    QCOMPARE(dialogs_->last(Kind::Critical)->title, QString("采集出错"));
    // Only the start of the text is fixed, as the cause follows it; the whole text is printed if
    // the check fails.
    QVERIFY2(dialogs_->last(Kind::Critical)->text.startsWith("启动 Chrome 失败："),
             qPrintable(dialogs_->last(Kind::Critical)->text));
    // The worker's own log lines reached the log area.
    bool worker_line = false;
    // The worker's lines begin with more than the message, so only their end is compared.
    for (const LogLine& line : log_lines(*tab)) worker_line |= line.text.endsWith("  采集线程启动");
    QVERIFY(worker_line);
  }

  // ---- Blocks ------------------------------------------------------------------------------------

  void the_block_dialog_is_made_once_and_reused() {
    auto tab = make_tab();
    QSignalSpy status(tab.get(), &HarvestTab::status_requested);
    QVERIFY(!tab->block_dialog());
    // This is what tells the tab the current store. The dialog takes its address from here and not
    // from the address sent with the block.
    send(*tab, "on_store_started", Q_ARG(int, 1), Q_ARG(int, 2), Q_ARG(QString, "https://127.0.0.1/store/1"));
    send(*tab, "on_block_required", Q_ARG(QString, "滑块验证"),
         Q_ARG(QString, "https://127.0.0.1/store/1/_____tmd_____/punish?x5secdata=1"));
    sg::gui::BlockDialog* dialog = tab->block_dialog();
    QVERIFY(dialog && dialog->isVisible());
    // The store being harvested, not the challenge page.
    QCOMPARE(dialog->url_label()->text(), QString("当前店铺：https://127.0.0.1/store/1"));
    QCOMPARE(dialog->parent(), tab.get());
    QCOMPARE(status.last().at(0).toString(), QString("等待人工完成滑动验证…"));
    send(*tab, "on_block_required", Q_ARG(QString, "登录验证"), Q_ARG(QString, "https://127.0.0.1/store/2"));
    QCOMPARE(tab->block_dialog(), dialog);
    QCOMPARE(dialog->reason_label()->text(), QString("登录验证"));
    // The second block came with store/2, but no signal has started that store, so the line keeps
    // store/1.
    QCOMPARE(dialog->url_label()->text(), QString("当前店铺：https://127.0.0.1/store/1"));

    send(*tab, "on_block_cleared");
    // Hidden and not deleted: the same dialog is clicked again further down.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(status.last().at(0).toString(), QString("验证已通过，继续采集。"));

    // An answer without a worker only tells the person.
    send(*tab, "on_block_required", Q_ARG(QString, ""), Q_ARG(QString, ""));
    QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QVERIFY(logged(*tab, "你已确认完成验证，等待后台检测到放行后自动继续…"));
  }

  // ---- Login state -------------------------------------------------------------------------------

  void the_start_up_check_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("log");
    // An empty log column means that the log is not checked for this row.
    QTest::newRow("offscreen") << "offscreen"
                               << "登录状态：未检查（无界面环境，已放行）" << true << "unknown"
                               << "";
    QTest::newRow("switched off in the settings") << "login_check false"
                                                  << "登录状态：未检查（已按配置跳过）" << true << "unknown"
                                                  << "配置里 login_check=false，跳过登录闸门。";
    // Cookies show only that the profile was used, so the start is allowed but the state stays
    // "unknown" and not "ok".
    QTest::newRow("the profile has marketplace cookies")
        << "cookies"
        << "登录状态：有浏览缓存，开始采集时会自动校验登录；若已失效会引导你登录" << true << "unknown"
        << "检测到本地浏览缓存（不代表已登录），未做硬性拦截；开始采集时会自动校验登录态。";
    // The one row that keeps the start button locked, and so the one that goes on to try the
    // manual release.
    QTest::newRow("settings unreadable")
        << "broken settings"
        << "登录状态：无法确认登录状态：请点「去登录」用商家后台账号登录，或点「我已登录，直接采集」放行" << false
        << "pending"
        << "无法读取配置或 profile 目录，暂按「未登录」处理。若你确认已登录，可点「我已登录，直接采集」手动放行。";
  }
  void the_start_up_check() {
    QFETCH(QString, setup);
    QFETCH(QString, label);
    QFETCH(bool, allowed);
    QFETCH(QString, state);
    QFETCH(QString, log);
    auto& home = sg::gui::testing::app_home();
    const fs::path profile = home.path() / "profile";
    // The rows share one application directory; a cookie database left by an earlier row would
    // change what the check finds.
    fs::remove_all(profile);
    if (setup == "login_check false") home.write_config("crawl:\n  login_check: false\n");
    if (setup == "cookies") {
      write_cookie_db(profile, ".aliexpress.com");
      home.write_config("browser:\n  user_data_dir: " + profile.string() + "\n");
    }
    // Bytes that are no UTF-8: the file cannot be read at all.
    if (setup == "broken settings") home.write_config("crawl:\n  delay: \xff\xfe\n");

    HarvestTabOptions options;
    // Every row but the first asks for the real check in spite of the offscreen platform, which
    // would otherwise release the start without looking at settings or cookies.
    options.check_login_offscreen = setup != "offscreen";
    auto tab = make_tab(options);
    QCOMPARE(tab->login_status_label()->text(), label);
    QCOMPARE(tab->start_button()->isEnabled(), allowed);
    QCOMPARE(state_of(tab->login_status_label()), state);
    if (!log.isEmpty()) QVERIFY(logged(*tab, log));
    // The start-up check only looks at local files and settings; it starts no login worker by
    // itself.
    QVERIFY(!tab->login_worker());
    if (!allowed) {
      QCOMPARE(tab->start_button()->toolTip(),
               QString("无法确认登录状态。请点「去登录」用商家后台账号登录；或点「我已登录，直接采集」放行。"));
      // The manual release, shown as a login.
      QTest::mouseClick(tab->force_login_button(), Qt::LeftButton);
      QCOMPARE(tab->login_status_label()->text(), QString("登录状态：已登录（用户手动确认）"));
      QCOMPARE(state_of(tab->login_status_label()), QString("ok"));
      QVERIFY(tab->start_button()->isEnabled());
      QVERIFY(logged(*tab, "用户手动确认已登录，已放行「开始采集」。"));
    }
  }

  void the_start_up_check_runs_once_and_not_after_cleanup() {
    HarvestTabOptions options;
    // Set on a tab made directly, because make_tab() would replace the delay with -1 and run the
    // check at once.
    options.login_check_delay_ms = 300;
    HarvestTab tab(nullptr, options);
    // No event has been processed yet, so the timer cannot have fired and the label still shows
    // its first state.
    QCOMPARE(tab.login_status_label()->text(), QString("登录状态：未检查"));
    QCOMPARE(state_of(tab.login_status_label()), QString("pending"));
    QVERIFY(!tab.start_button()->isEnabled());
    QCOMPARE(tab.start_button()->toolTip(),
             QString("请先点「去登录」，在弹出的 Chrome 里用商家后台账号登录速卖通，登录成功后这里会自动变成可点。"));
    QTRY_VERIFY(tab.start_button()->isEnabled());

    HarvestTab closed(nullptr, options);
    closed.cleanup();
    // Twice the delay, so a check still pending after cleanup() would have run by now and changed
    // the label.
    QTest::qWait(600);
    QCOMPARE(closed.login_status_label()->text(), QString("登录状态：未检查"));
  }

  // A login worker that told its state leaves it on the line when it ends.
  void a_login_worker_that_failed_with_a_state_keeps_it() {
    write_missing_browser_config();
    auto tab = make_tab();
    QTest::mouseClick(tab->go_login_button(), Qt::LeftButton);
    QCOMPARE(tab->login_status_label()->text(), QString("登录状态：正在打开商家登录页…"));
    // The button coming back is the sign that the login worker has ended. The limit is raised
    // because starting and failing may take longer than the five seconds QTRY_VERIFY allows.
    QTRY_VERIFY_WITH_TIMEOUT(tab->go_login_button()->isEnabled(), 30000);
    QVERIFY2(tab->login_status_label()->text().startsWith("登录状态：启动浏览器失败："),
             qPrintable(tab->login_status_label()->text()));
    // make_tab() returns a tab whose start is released; going to the login takes that back, and a
    // failed login does not restore it.
    QVERIFY(!tab->start_button()->isEnabled());
  }

  // ---- Clearing --------------------------------------------------------------------------------------

  void clearing_the_links_asks_first() {
    auto tab = make_tab();
    QTest::mouseClick(tab->clear_button(), Qt::LeftButton);
    QCOMPARE(dialogs_->count(Kind::Question), 0);  // nothing to clear

    tab->store_edit()->setPlainText("https://127.0.0.1/store/1");
    // Used up in order: the first click is answered No and keeps the text, the second Yes and
    // empties the box.
    dialogs_->answers = {sg::gui::Answer::No, sg::gui::Answer::Yes};
    QTest::mouseClick(tab->clear_button(), Qt::LeftButton);
    QCOMPARE(dialogs_->last(Kind::Question)->title, QString("清空链接"));
    QCOMPARE(dialogs_->last(Kind::Question)->text,
             QString("确定清空上面所有店铺链接吗？\n\n（已经采集到的结果不会被删除，只会清掉这个输入框。）"));
    QCOMPARE(tab->store_edit()->toPlainText(), QString("https://127.0.0.1/store/1"));
    QTest::mouseClick(tab->clear_button(), Qt::LeftButton);
    QCOMPARE(tab->store_edit()->toPlainText(), QString());
  }

  void elided_label_keeps_the_full_text() {
    sg::gui::ElidedLabel label;
    const QString url = "https://127.0.0.1/store/" + QString(300, 'x');
    label.setText(url);
    QCOMPARE(label.fullText(), url);
    QCOMPARE(label.toolTip(), url);
    // A minimum width of 0 together with the Ignored policy lets a layout shrink the label below
    // its text; the window check below shows the effect with a text of over 300 characters.
    QCOMPARE(label.minimumSizeHint().width(), 0);
    QCOMPARE(label.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    // It never widens its window.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(&label);
    QVERIFY(window.minimumSizeHint().width() < 200);
    // The layout made the window the parent of a label that lives on the stack. The window is
    // destroyed first, being declared later, and would delete the label as its child, so the label
    // is taken out and left without a parent.
    layout->removeWidget(&label);
    label.setParent(nullptr);
  }
};

// Supplies main() with the QApplication that initTestCase() reaches through qApp. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(HarvestTabTest)
#include "harvest_tab_test.moc"
