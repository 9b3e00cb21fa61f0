// The login worker and the harvest tab against the sample store through a
// real headless Chromium that already listens on its port (the workers would
// start a visible one, for which there is no display here). The seller login
// page is named by "localhost" and the stores by 127.0.0.1, so that no store
// page ever looks like the login host.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "browser/chromium_fixture.h"
#include "core/base/config.h"
#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "gui/block_dialog.h"
#include "gui/harvest_tab.h"
#include "gui/labels.h"
#include "gui/login_worker.h"
#include "gui/qt_text.h"
#include "gui/theme.h"
#include "gui/worker.h"
#include "sample_store/sample_store.h"
#include "support/app_home.h"
#include "support/fake_dialogs.h"
#include "support/process_util.h"

using sg::gui::HarvestTab;
using sg::gui::LoginWorker;
namespace core = sg::core;
namespace test = sg::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using sg::gui::qt;

// Before anything reads the application directory or the marketplace settings.
const fs::path kHome = sg::gui::testing::app_home().path();
const int kStorePort = test::login_store_port();

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One login worker's signals, in the order the GUI thread received them.
struct LoginWatch : QObject {
  explicit LoginWatch(LoginWorker& worker) {
    connect(&worker, &LoginWorker::log_emitted, this, [this](const QString& t, int level) {
      logs << t;
      levels << level;
    });
    connect(&worker, &LoginWorker::login_state, this,
            [this](const QString& t, bool ok) { events << QString("state %1 %2").arg(t).arg(ok); });
    connect(&worker, &LoginWorker::login_url_opened, this, [this](const QString& u) { events << "opened " + u; });
    connect(&worker, &LoginWorker::finished_login, this, [this](bool ok) { events << QString("finished %1").arg(ok); });
    connect(&worker, &LoginWorker::finished, this, [this] { thread_ended = true; });
  }
  QStringList events, logs;
  QList<int> levels;
  bool thread_ended = false;
};

// What the browser shows now, read over a connection of its own.
std::string browser_url(int port) {
  auto browser = core::create_browser(port);
  const std::string url = browser->url();
  browser->close();
  return url;
}

void browse_to(int port, const std::string& url) {
  auto browser = core::create_browser(port);
  browser->goto_url(url, 30.0);
  browser->close();
}

}  // namespace

class HarvestTabFlowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test::SampleStore> store_;
  std::shared_ptr<sg::gui::testing::FakeDialogs> dialogs_;
  std::unique_ptr<sg::gui::ScopedDialogs> scope_;
  core::HarvestConfig config_;
  int port_ = 0;

  std::string login_url() const { return core::seller_login_url(); }

  // The tab's settings: the shared browser, the sample store, no delays.
  void write_config(bool login_check, const fs::path& profile) {
    sg::gui::testing::app_home().write_config(
        "crawl:\n  delay: [0, 0]\n  max_pages: 10\n  login_check: " + std::string(login_check ? "true" : "false") +
        "\nbrowser:\n  port: " + std::to_string(port_) + "\n  chrome_path: " + test::nosandbox_wrapper().string() +
        "\n  headless: true\n  user_data_dir: " + profile.string() + "\n");
  }

  void start_store() {
    test::SampleStore::Options options;
    options.port = kStorePort;
    store_ = std::make_unique<test::SampleStore>(options);
  }

 private slots:
  void initTestCase() {
    sg::gui::apply_theme(*qApp);
    port_ = test::shared_chromium().port();
    start_store();
  }
  void cleanupTestCase() { store_.reset(); }
  void init() {
    store_->clear_rules();
    dialogs_ = std::make_shared<sg::gui::testing::FakeDialogs>();
    scope_ = std::make_unique<sg::gui::ScopedDialogs>(dialogs_);
    sg::gui::testing::app_home().reset();
    config_ = core::HarvestConfig();
    config_.port = port_;
    config_.chrome_path = test::nosandbox_wrapper().string();
    config_.user_data_dir = (kHome / "profile").string();
  }
  void cleanup() { scope_.reset(); }

  // ---- The login worker ----------------------------------------------------------------

  void login_worker_waits_on_the_login_page_until_the_person_leaves_it() {
    // The browser shows a store page: the wait starts on the login page all
    // the same, and addresses with "login" only in their query are no login page.
    browse_to(port_, store_->store_url("tiny"));
    LoginWorker worker(config_);
    worker.set_timing(0.3, 60);
    LoginWatch seen(worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(seen.events.contains("opened " + qt(login_url())), 60000);
    QCOMPARE(qt(browser_url(port_)), qt(login_url()));
    QTest::qWait(1000);
    QVERIFY(!seen.events.contains("finished 1"));  // still on the login page

    browse_to(port_, store_->url("/?ref=login_success&spm=login.1"));
    QTRY_VERIFY_WITH_TIMEOUT(seen.thread_ended, 30000);
    QCOMPARE(seen.events, QStringList({"opened " + qt(login_url()), "state 等待你在 Chrome 里登录… 0", "state 已登录 1",
                                       "finished 1"}));
    QCOMPARE(
        seen.logs.first(),
        QString("已在 Chrome 打开商家登录页，请用【商家后台账号】登录速卖通（扫码 / 账号密码 / 滑验证码都照做）。"));
    QVERIFY2(seen.logs.last().startsWith("检测到已登录（当前页：http://127.0.0.1:"), qPrintable(seen.logs.last()));
    // The browser keeps running: the harvest reuses its login.
    QVERIFY(core::is_port_open(port_));
  }

  void login_worker_probe_confirms_the_login() {
    // The store still sends its pages to the login page: the probe fails
    // and the wait goes on until the login is real.
    store_->add_rule("login?store=tiny");
    LoginWorker worker(config_, qt(store_->store_url("tiny")));
    worker.set_timing(0.3, 90);
    LoginWatch seen(worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(seen.events.contains("opened " + qt(login_url())), 60000);
    browse_to(port_, store_->url("/"));
    QTRY_VERIFY_WITH_TIMEOUT(seen.logs.contains("页面已跳转但登录探针未通过，继续等待登录…"), 60000);
    QVERIFY(!seen.thread_ended);
    store_->clear_rules();
    QTRY_VERIFY_WITH_TIMEOUT(seen.thread_ended, 60000);
    QCOMPARE(seen.events.last(), QString("finished 1"));
    QCOMPARE(seen.events.count("finished 1"), 1);
  }

  void login_worker_endings_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("log");
    QTest::newRow("stop") << "stop"
                          << QStringList({"state 等待你在 Chrome 里登录… 0", "state 已取消登录等待 0", "finished 0"})
                          << "已取消等待登录。";
    QTest::newRow("time-out") << "timeout"
                              << QStringList(
                                     {"state 等待你在 Chrome 里登录… 0",
                                      "state 等待登录超时：可点「我已登录，直接采集」手动放行，或点「去登录」重试 0",
                                      "finished 0"})
                              << "等待登录超时（0 分钟）。";
    QTest::newRow("no browser") << "no browser" << QStringList() << "启动 Chrome 失败：";
  }
  void login_worker_endings() {
    QFETCH(QString, ending);
    QFETCH(QStringList, events);
    QFETCH(QString, log);
    if (ending == "no browser") {
      config_.port = test::free_port();
      config_.chrome_path = (kHome / "no-chrome").string();
    }
    LoginWorker worker(config_);
    worker.set_timing(ending == "stop" ? 30 : 0.3, ending == "timeout" ? 2 : 60);
    LoginWatch seen(worker);
    Clock::time_point asked;
    connect(&worker, &LoginWorker::login_url_opened, this, [&] {
      if (ending != "stop") return;
      asked = Clock::now();
      worker.request_stop();
    });
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(seen.thread_ended, 60000);
    seen.events.removeAll("opened " + qt(login_url()));
    if (ending == "no browser") {
      QCOMPARE(seen.events.size(), 2);
      QVERIFY2(seen.events[0].startsWith("state 启动浏览器失败："), qPrintable(seen.events[0]));
      QCOMPARE(seen.events[1], QString("finished 0"));
      QCOMPARE(seen.levels.last(), 40);
    } else {
      QCOMPARE(seen.events, events);
      QCOMPARE(seen.levels.last(), 30);
    }
    QVERIFY2(seen.logs.last().startsWith(log), qPrintable(seen.logs.last()));
    if (ending == "stop") QVERIFY(seconds_since(asked) < 5.0);
  }

  // ---- The tab's login gate ---------------------------------------------------------------

  void first_use_opens_the_login_page_and_a_start_waits_for_the_login_worker() {
    // A profile without a single marketplace cookie.
    write_config(true, kHome / "fresh-profile");
    sg::gui::HarvestTabOptions options;
    options.check_login_offscreen = true;
    options.login_check_delay_ms = -1;
    HarvestTab tab(nullptr, options);
    tab.store_edit()->setPlainText(qt(store_->store_url("tiny")));
    tab.auto_login_check();
    QCOMPARE(tab.login_status_label()->text(),
             QString("登录状态：未登录（首次使用或换了电脑）：已打开登录页，请用商家后台账号登录"));
    QVERIFY(!tab.start_button()->isEnabled());
    QVERIFY(tab.login_worker());
    QCOMPARE(tab.login_worker()->probe_url(), qt(store_->store_url("tiny")));
    QVERIFY(!tab.go_login_button()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(tab.login_status_label()->text(), QString("登录状态：等待你在 Chrome 里登录…"), 60000);

    // The person releases the start by hand and starts while the login
    // worker still waits: the harvest worker comes only after it has ended.
    QSignalSpy ready(&tab, &HarvestTab::result_ready);
    QTest::mouseClick(tab.force_login_button(), Qt::LeftButton);
    bool login_thread_running_at_creation = true;
    QPointer<LoginWorker> login = tab.login_worker();
    QTest::mouseClick(tab.start_button(), Qt::LeftButton);
    QVERIFY(tab.is_running());
    QVERIFY(!tab.harvest_worker());
    QTRY_VERIFY_WITH_TIMEOUT(tab.harvest_worker() || !tab.is_running(), 30000);
    login_thread_running_at_creation = login && login->is_running();
    QVERIFY(!login_thread_running_at_creation);
    // The cancel was the tab's own: the manual release stays.
    QCOMPARE(tab.login_status_label()->text(), QString("登录状态：已登录（用户手动确认）"));
    QTRY_VERIFY_WITH_TIMEOUT(!tab.is_running(), 120000);
    QCOMPARE(ready.size(), 1);
    QVERIFY(tab.go_login_button()->isEnabled());
  }

  // The login page cannot be opened (its host is down): the login worker ends
  // without telling any state, and the line says that the login flow ended
  // instead of "正在打开商家登录页…" for good.
  void a_login_worker_that_ends_without_a_state() {
    write_config(true, kHome / "profile");
    sg::gui::HarvestTabOptions options;
    options.login_check_delay_ms = -1;
    HarvestTab tab(nullptr, options);
    store_.reset();
    QTest::mouseClick(tab.go_login_button(), Qt::LeftButton);
    QCOMPARE(tab.login_status_label()->text(), QString("登录状态：正在打开商家登录页…"));
    QTRY_VERIFY_WITH_TIMEOUT(!tab.login_worker(), 90000);
    start_store();
    QCOMPARE(tab.login_status_label()->text(), QString("登录状态：登录流程已结束，尚未确认登录"));
    QCOMPARE(tab.login_status_label()->property(sg::gui::STATE_PROPERTY).toString(), QString("pending"));
    QVERIFY(!tab.start_button()->isEnabled());
    QVERIFY(tab.go_login_button()->isEnabled());
    QVERIFY(tab.force_login_button()->isEnabled());
  }

  // ---- One harvest through the tab ------------------------------------------------------------

  void a_captcha_is_solved_through_the_dialog_and_the_result_equals_the_consoles() {
    write_config(false, kHome / "profile");
    HarvestTab tab;
    QSignalSpy ready(&tab, &HarvestTab::result_ready);
    QSignalSpy status(&tab, &HarvestTab::status_requested);
    QTRY_VERIFY(tab.start_button()->isEnabled());  // the start-up check, offscreen
    const std::vector<std::string> urls = {store_->store_url("url"), store_->store_url("tiny")};
    tab.store_edit()->setPlainText(qt(urls[0] + "\n" + urls[1]));
    store_->add_rule("captcha?store=url&page=2");

    bool dialog_seen = false;
    QTimer person;
    connect(&person, &QTimer::timeout, this, [&] {
      sg::gui::BlockDialog* dialog = tab.block_dialog();
      if (!dialog || !dialog->isVisible()) return;
      dialog_seen = true;
      // The person solves the check in the browser, then answers.
      store_->clear_rules();
      QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    });
    person.start(100);
    QTest::mouseClick(tab.start_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!tab.is_running(), 180000);

    QVERIFY(dialog_seen);
    QVERIFY(!tab.block_dialog()->isVisible());
    QCOMPARE(ready.size(), 1);
    const QString csv = ready.last().at(0).toString();
    bool cleared = false;
    for (const auto& args : status) cleared |= args.at(0).toString() == "验证已通过，继续采集。";
    QVERIFY(cleared);
    QCOMPARE(tab.store_label()->fullText(), QString("店铺进度：1 / 2 家（已完成）"));

    // The console, for the same stores in a folder of its own.
    test::ConsoleSettings settings;
    settings.port = port_;
    test::ConsoleHarvest console(settings);
    const test::ConsoleResult result = console.run(test::store_args(urls));
    QCOMPARE(result.status, 0);
    const auto files = console.result_files();
    QCOMPARE(files.size(), 1u);
    const auto expected = test::read_result(files[0]);
    QVERIFY(!expected.empty());
    QCOMPARE(test::read_result(csv.toStdString()), expected);
  }

  void a_check_solved_through_the_dialog_on_the_way_to_page_2_leaves_no_page_out() {
    // The store pages in place; once the check is solved the browser shows
    // the store's first page, and the harvest must click its way back.
    write_config(false, kHome / "profile");
    HarvestTab tab;
    QSignalSpy ready(&tab, &HarvestTab::result_ready);
    QTRY_VERIFY(tab.start_button()->isEnabled());
    const std::string url = store_->store_url("four");
    tab.store_edit()->setPlainText(qt(url));
    store_->add_rule("captcha?store=four&page=2");

    int answered = 0;
    QTimer person;
    connect(&person, &QTimer::timeout, this, [&] {
      sg::gui::BlockDialog* dialog = tab.block_dialog();
      if (!dialog || !dialog->isVisible()) return;
      ++answered;
      store_->clear_rules();                                   // solved in the browser
      QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);  // 「我已完成验证」
    });
    person.start(100);
    QTest::mouseClick(tab.start_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!tab.is_running(), 180000);
    person.stop();

    QCOMPARE(answered, 1);
    QCOMPARE(ready.size(), 1);
    test::ExpectedHarvest every_page(store_->catalog());
    every_page.add_pages("four", test::page_range(1, 4));
    QCOMPARE(test::read_result(ready.last().at(0).toString().toStdString()), test::as_stored(every_page.products()));
    core::StoreRepo repo(kHome / "data" / "harvest.db");
    const std::optional<core::StoreState> state = repo.get_store(core::normalize_store_url(url));
    QVERIFY(state);
    QCOMPARE(qt(std::string(core::to_text(state->status))), QString("abandoned"));
    QCOMPARE(qt(state->note), QString("已到末页；本轮曾遇反爬拦截，未确认采完，需重试"));
    QCOMPARE(state->pages_done, 4);
    QCOMPARE(state->last_page, 4);
  }
};

QTEST_MAIN(HarvestTabFlowTest)
#include "harvest_tab_flow_test.moc"
