// The harvest worker on its own thread against the sample store, through a
// real headless Chromium and a real database: the signals of each ending as
// the GUI thread receives them, the result file and the database against the
// store's catalog, and how soon a stop ends the run wherever it comes.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtTest>

#include "browser/chromium_fixture.h"
#include "core/base/config.h"
#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "gui/qt_text.h"
#include "gui/worker.h"
#include "sample_store/sample_store.h"
#include "support/http_server.h"
#include "support/process_util.h"

using sg::gui::HarvestWorker;
namespace core = sg::core;
namespace test = sg::test;
namespace fs = std::filesystem;

namespace {

using sg::gui::qt;

using Clock = std::chrono::steady_clock;

// The seller login page the worker opens: on a port chosen before anything
// reads the marketplace settings, named by "localhost", so that the login
// host's rule never takes the store's own pages on 127.0.0.1 for login pages.
const int kLoginStorePort = test::login_store_port();

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One worker's run as the GUI thread receives it. `events` holds the
// signals that tell the run's course, in order; progress, totals and log
// lines are kept apart.
class Watch : public QObject {
 public:
  explicit Watch(HarvestWorker& worker) {
    connect(&worker, &HarvestWorker::store_started, this,
            [this](int i, int n, const QString&) { add(QString("store_started %1/%2").arg(i).arg(n)); });
    connect(&worker, &HarvestWorker::store_finished, this, [this](int i, int n, const QString&, const QString& s) {
      summaries << s;
      add(QString("store_finished %1/%2").arg(i).arg(n));
    });
    connect(&worker, &HarvestWorker::page_progress, this, [this](const QString& url, int pages, int, int) {
      on_gui_thread();
      last_pages[url] = pages;
      if (on_progress) on_progress(url, pages);
    });
    connect(&worker, &HarvestWorker::totals_changed, this, [this](int total) {
      on_gui_thread();
      last_total = total;
    });
    connect(&worker, &HarvestWorker::block_required, this, [this](const QString& reason, const QString&) {
      block_reason = reason;
      add("block_required");
    });
    connect(&worker, &HarvestWorker::block_cleared, this, [this] { add("block_cleared"); });
    connect(&worker, &HarvestWorker::login_required, this, [this](const QString& url) {
      login_url = url;
      add("login_required");
    });
    connect(&worker, &HarvestWorker::finished_all, this, [this](int done, int rows, const QString& csv) {
      done_stores = done;
      final_rows = rows;
      csv_path = csv;
      add("finished_all");
    });
    connect(&worker, &HarvestWorker::error_occurred, this, [this](const QString& m) {
      errors << m;
      add("error_occurred");
    });
    connect(&worker, &HarvestWorker::stopped_done, this, [this](const QString& m) {
      stopped = m;
      add("stopped_done");
    });
    connect(&worker, &HarvestWorker::failed_stores, this, [this](const QStringList& urls, int count) {
      failed = QString("%1 %2").arg(count).arg(sg::gui::failed_stores_text(count));
      failed_urls = urls;
      add("failed_stores");
    });
    connect(&worker, &HarvestWorker::log_emitted, this, [this](const QString& text, int) {
      on_gui_thread();
      logs << text;
    });
    connect(&worker, &HarvestWorker::finished, this, [this] { add("finished"); });
    // Where the signals are emitted: on the worker's own thread.
    auto emitted = [this] {
      if (QThread::currentThread() == thread()) emitted_elsewhere = true;
    };
    connect(&worker, &HarvestWorker::store_started, this, emitted, Qt::DirectConnection);
    connect(&worker, &HarvestWorker::page_progress, this, emitted, Qt::DirectConnection);
    connect(&worker, &HarvestWorker::finished_all, this, emitted, Qt::DirectConnection);
  }

  bool ended() const { return !events.isEmpty() && events.last() == "finished"; }
  // Whether some log line ends with `text` (lines begin with the time).
  bool logged(const QString& text) const {
    for (const QString& line : logs)
      if (line.endsWith("  " + text)) return true;
    return false;
  }
  bool logged_part(const QString& part) const {
    for (const QString& line : logs)
      if (line.contains(part)) return true;
    return false;
  }

  QStringList events, summaries, errors, logs;
  QString stopped, failed, block_reason, login_url, csv_path;
  QStringList failed_urls;
  QMap<QString, int> last_pages;
  int last_total = -1, done_stores = -1, final_rows = -2;
  bool off_gui_thread = false;
  std::atomic<bool> emitted_elsewhere{false};
  // Reactions of the person at the window, on the GUI thread.
  std::function<void(const QString& event)> on_event;
  std::function<void(const QString& url, int pages)> on_progress;

 private:
  void on_gui_thread() {
    if (QThread::currentThread() != thread()) off_gui_thread = true;
  }
  void add(const QString& event) {
    on_gui_thread();
    events << event;
    if (on_event) on_event(event);
  }
};

// Runs the event loop until the worker's `finished` has been received.
bool run_to_end(HarvestWorker& worker, const Watch& watch, int timeout_ms = 180000) {
  worker.start();
  return QTest::qWaitFor([&] { return watch.ended(); }, timeout_ms);
}

QStringList urls_of(const test::SampleStore& store, std::initializer_list<std::string_view> keys) {
  QStringList urls;
  for (auto key : keys) urls << qt(store.store_url(key));
  return urls;
}

std::vector<core::StoreState> stores_in(const fs::path& db) {
  core::StoreRepo repo(db);
  return repo.list_stores();
}

std::optional<core::RunRecord> latest_run(const fs::path& db) {
  core::StoreRepo repo(db);
  return repo.latest_run();
}

void exec_sql(const fs::path& db, const char* sql) {
  sqlite3* handle = nullptr;
  QCOMPARE(sqlite3_open(db.string().c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, &error);
  const QString message = error ? QString(error) : QString();
  sqlite3_free(error);
  sqlite3_close(handle);
  QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// An earlier run that was killed before its closing export: one product in
// the database, its result file missing.
fs::path seed_killed_run(const fs::path& db, const fs::path& csv) {
  core::StoreRepo repo(db, "earlier");
  repo.start_run("earlier", csv.string());
  core::Product p;
  p.title = "earlier product";
  p.link = "https://www.aliexpress.com/item/1.html";
  repo.save_products({p}, "https://www.aliexpress.com/store/1");
  return csv;
}

}  // namespace

class WorkerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test::TestChromium> browser_;
  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::SampleStore> store_;
  core::HarvestConfig config_;

  fs::path db() const { return config_.resolved_db_path(); }
  std::vector<core::Product> expected(std::initializer_list<std::pair<std::string_view, std::vector<int>>> pages) {
    test::ExpectedHarvest harvest(store_->catalog());
    for (const auto& [key, list] : pages) harvest.add_pages(key, list);
    return test::as_stored(harvest.products());
  }
  void use_store_at(int port) {
    store_.reset();
    test::SampleStore::Options options;
    options.port = port;
    store_ = std::make_unique<test::SampleStore>(options);
  }

 private slots:
  void initTestCase() { browser_ = std::make_unique<test::TestChromium>(); }
  void cleanupTestCase() { browser_.reset(); }

  void init() {
    dir_ = std::make_unique<test::TempDir>();
    store_ = std::make_unique<test::SampleStore>();
    config_ = core::HarvestConfig();
    config_.port = browser_->port();
    config_.chrome_path = test::nosandbox_wrapper().string();
    config_.headless = true;
    config_.delay = {0, 0};
    config_.max_pages = 10;
    config_.login_check = false;
    config_.stores_file = (dir_->path() / "stores.txt").string();
    config_.db_path = (dir_->path() / "data" / "harvest.db").string();
    config_.out_csv = (dir_->path() / "data" / "result_{stamp}.csv").string();
  }
  void cleanup() {
    store_.reset();
    dir_.reset();
  }

  // ---- Crawled to the end --------------------------------------------------------------

  void crawls_every_store_and_reports_the_run() {
    const fs::path earlier_csv = seed_killed_run(db(), dir_->path() / "data" / "result_earlier.csv");
    QStringList links = urls_of(*store_, {"tiny", "small"});
    links.insert(1, "  ");
    HarvestWorker worker(config_, links);
    QCOMPARE(worker.store_urls().size(), 2u);
    // Until the run is known: the settings' paths, the stamp left in place.
    QCOMPARE(worker.csv_path(), sg::gui::qt_path(config_.resolved_csv_path()));
    QVERIFY(worker.csv_path().endsWith("result_{stamp}.csv"));
    QCOMPARE(worker.db_path(), sg::gui::qt_path(db()));
    Watch seen(worker);
    QVERIFY(run_to_end(worker, seen));

    QCOMPARE(seen.events, QStringList({"store_started 1/2", "store_finished 1/2", "store_started 2/2",
                                       "store_finished 2/2", "finished_all", "finished"}));
    QVERIFY(!seen.off_gui_thread);
    QVERIFY(!seen.emitted_elsewhere);
    const auto products = expected({{"tiny", {1}}, {"small", {1, 2, 3}}});
    QCOMPARE(seen.done_stores, 2);
    QCOMPARE(seen.final_rows, static_cast<int>(products.size()));
    QCOMPARE(seen.last_total, seen.final_rows);
    QCOMPARE(seen.csv_path, worker.csv_path());
    QCOMPARE(test::read_result(seen.csv_path.toStdString()), products);
    QCOMPARE(seen.last_pages.value(qt(core::normalize_store_url(store_->store_url("small")))), 3);
    QVERIFY(!seen.summaries[0].startsWith("跳过"));
    for (const core::StoreState& s : stores_in(db())) QCOMPARE(s.status, core::STATUS_DONE);
    QVERIFY(!latest_run(db())->finished_at.empty());

    // The killed run's products reached its own file before the new run pruned them.
    QCOMPARE(test::read_result(earlier_csv).size(), 1u);
    QVERIFY(seen.logged_part("上一轮采集未正常结束，已按库内商品补写其结果文件："));
    QVERIFY(seen.logged(qt("本轮结果文件：" + seen.csv_path.toStdString() + "（已清理历史轮次商品 1 行）")));

    QVERIFY(seen.logged("采集线程启动"));
    QVERIFY(seen.logged(QString("Chrome 就绪（端口 %1）").arg(config_.port)));
    QVERIFY(seen.logged("CDP 已连接，后端 = raw-cdp"));
    QVERIFY(seen.logged(qt("店铺队列：2 家 | 单店最多 10 页 | 数据库 " + db().string())));
    QVERIFY(seen.logged(QString("CSV 已更新：%1（%2 行）").arg(seen.csv_path).arg(seen.final_rows)));
    QVERIFY(seen.logged(QString("全部完成：2/2 家店铺成功，CSV %1 行").arg(seen.final_rows)));
    // Told after the log bridge is gone.
    QVERIFY(!seen.logged("采集线程结束"));
    // The browser was found running: it is left so.
    QVERIFY(core::is_port_open(config_.port));

    // Again: both stores are done already and skipped; the new run's file
    // is written all the same.
    HarvestWorker again(config_, urls_of(*store_, {"tiny", "small"}));
    Watch seen_again(again);
    QVERIFY(run_to_end(again, seen_again));
    QCOMPARE(seen_again.events, seen.events);
    QCOMPARE(seen_again.summaries, QStringList({"跳过（已完成）", "跳过（已完成）"}));
    QCOMPARE(seen_again.done_stores, 0);
    QCOMPARE(seen_again.final_rows, 0);
    QVERIFY(seen_again.csv_path != seen.csv_path);
    QVERIFY(fs::exists(seen_again.csv_path.toStdString()));
  }

  // ---- Endings before the crawl ----------------------------------------------------------

  void ends_before_crawling_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty queue") << "empty queue"
                                 << "店铺队列为空：请在 stores.txt 里写入店铺 URL，或在界面里添加。";
    QTest::newRow("no Chrome") << "no Chrome"
                               << "启动 Chrome 失败：未找到本机 Chrome。";
    QTest::newRow("no page to connect to") << "no page"
                                           << "连接 Chrome 失败（CDP 端口 %1）：";
  }
  void ends_before_crawling() {
    QFETCH(QString, setup);
    QFETCH(QString, error);
    QStringList urls = urls_of(*store_, {"tiny"});
    // A browser endpoint without a single page to drive.
    test::HttpServer pageless([](const test::HttpRequest& r) {
      test::HttpResponse answer;
      answer.content_type = "application/json";
      answer.body = r.path == "/json/version" ? R"({"Browser":"Chrome/120.0"})" : "[]";
      return answer;
    });
    if (setup == "empty queue") urls.clear();
    if (setup == "no Chrome") {
      config_.port = test::free_port();
      config_.chrome_path = (dir_->path() / "no-such-chrome").string();
    }
    if (setup == "no page") config_.port = pageless.port();

    HarvestWorker worker(config_, urls);
    Watch seen(worker);
    QVERIFY(run_to_end(worker, seen, 60000));
    QCOMPARE(seen.events, QStringList({"error_occurred", "finished"}));
    QVERIFY2(seen.errors[0].startsWith(error.contains("%1") ? error.arg(config_.port) : error),
             qPrintable(seen.errors[0]));
    // Nothing was begun: no database, no result file.
    QVERIFY(!fs::exists(db()));
  }

  // ---- Blocks ----------------------------------------------------------------------------

  void a_block_waits_for_the_person_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("verified") << "verified";
    QTest::newRow("skip the store") << "skip";
    QTest::newRow("stop") << "stop";
  }
  void a_block_waits_for_the_person() {
    QFETCH(QString, answer);
    store_->add_rule("captcha?store=small&page=1");
    HarvestWorker worker(config_, urls_of(*store_, {"small", "tiny"}));
    Watch seen(worker);
    Clock::time_point asked;
    seen.on_event = [&](const QString& event) {
      if (event != "block_required") return;
      asked = Clock::now();
      if (answer == "verified") {
        store_->clear_rules();
        worker.resolve_block();
      } else if (answer == "skip") {
        worker.skip_blocked_store();
      } else {
        worker.request_stop();
      }
    };
    QVERIFY(run_to_end(worker, seen));
    QVERIFY(!seen.block_reason.isEmpty());

    if (answer == "verified") {
      // Crawled to its end, yet offered for a retry: a store that met a
      // block is never taken as complete.
      QCOMPARE(seen.events,
               QStringList({"store_started 1/2", "block_required", "block_cleared", "store_finished 1/2",
                            "store_started 2/2", "store_finished 2/2", "failed_stores", "finished_all", "finished"}));
      QCOMPARE(test::read_result(seen.csv_path.toStdString()), expected({{"small", {1, 2, 3}}, {"tiny", {1}}}));
      QCOMPARE(seen.done_stores, 1);
      QCOMPARE(seen.failed, QString("1 有 1 家店铺采集失败，可到「结果」页一键重采"));
      QCOMPARE(seen.failed_urls.size(), 1);
      QVERIFY(seen.logged(QString("全部完成：1/2 家店铺成功，1 家失败可重采，CSV %1 行").arg(seen.final_rows)));
    } else if (answer == "skip") {
      QCOMPARE(seen.events, QStringList({"store_started 1/2", "block_required", "store_finished 1/2",
                                         "store_started 2/2", "store_finished 2/2", "finished_all", "finished"}));
      QVERIFY2(seen.summaries[0].startsWith("跳过（用户选择放弃（原因：") && seen.summaries[0].endsWith("））"),
               qPrintable(seen.summaries[0]));
      QCOMPARE(seen.done_stores, 1);
      QCOMPARE(test::read_result(seen.csv_path.toStdString()), expected({{"tiny", {1}}}));
      QVERIFY(seen.logged(QString("全部完成：1/2 家店铺成功，CSV %1 行").arg(seen.final_rows)));
    } else {
      // The stop ends the wait at once and the run as every stop does: no
      // error, the store left for a retry as stopped by the person.
      QCOMPARE(seen.events, QStringList({"store_started 1/2", "block_required", "store_finished 1/2", "failed_stores",
                                         "stopped_done", "finished"}));
      QVERIFY(seen_within(asked, 5.0));
      QVERIFY(seen.errors.isEmpty());
      QVERIFY2(!seen.summaries[0].startsWith("终止（"), qPrintable(seen.summaries[0]));
      QCOMPARE(seen.stopped,
               QString("已停止：0/2 家店铺完成，CSV 共 0 行（进度已入库，可续采）；另有 1 家店铺采集失败，"
                       "可到「结果」页一键重采"));
      const auto stores = stores_in(db());
      QCOMPARE(stores.size(), 1u);
      QCOMPARE(stores[0].status, core::STATUS_ABANDONED);
      QCOMPARE(qt(stores[0].note), QString("用户手动停止"));
      QVERIFY(store_->pages_opened("tiny").empty());
      QVERIFY(worker.is_stopped());
      QVERIFY(!latest_run(db())->finished_at.empty());
    }
  }

  // ---- Stops -----------------------------------------------------------------------------

  void a_stop_ends_the_run_soon_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("in a page delay") << "delay";
    QTest::newRow("while the store holds a page") << "held page";
  }
  void a_stop_ends_the_run_soon() {
    QFETCH(QString, where);
    const std::string small = core::normalize_store_url(store_->store_url("small"));
    if (where == "delay") config_.delay = {30, 30};
    if (where == "held page") store_->add_rule("slow?store=small&page=2&seconds=60");
    HarvestWorker worker(config_, urls_of(*store_, {"small", "tiny"}));
    Watch seen(worker);
    std::optional<Clock::time_point> asked;
    auto stop = [&] {
      if (asked) return;
      asked = Clock::now();
      worker.request_stop();
    };
    // In the delay after page 1, or once the browser asks for page 2.
    if (where == "delay")
      seen.on_progress = [&](const QString&, int pages) {
        if (pages == 1) stop();
      };
    QTimer poll;
    if (where == "held page") {
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (store_->pages_opened("small").size() >= 2) stop();
      });
      poll.start(20);
    }
    QVERIFY(run_to_end(worker, seen, 120000));
    QVERIFY(asked);
    QVERIFY(seen_within(*asked, 5.0));

    QCOMPARE(seen.events,
             QStringList({"store_started 1/2", "store_finished 1/2", "failed_stores", "stopped_done", "finished"}));
    const auto page_1 = expected({{"small", {1}}});
    QCOMPARE(seen.stopped, QString("已停止：0/2 家店铺完成，CSV 共 %1 行（进度已入库，可续采）；另有 1 家店铺采集失败，"
                                   "可到「结果」页一键重采")
                               .arg(page_1.size()));
    // Page 1 is kept whole, page 2 not at all; the store resumes later.
    const auto stores = stores_in(db());
    QCOMPARE(stores.size(), 1u);
    QCOMPARE(stores[0].status, core::STATUS_ABANDONED);
    QCOMPARE(stores[0].pages_done, 1);
    QCOMPARE(qt(stores[0].note), QString("用户手动停止"));
    QCOMPARE(test::read_result(worker.csv_path().toStdString()), page_1);
    QVERIFY(store_->pages_opened("tiny").empty());
    QVERIFY(!latest_run(db())->finished_at.empty());
  }

  // ---- Login ---------------------------------------------------------------------------

  void a_login_that_is_not_done_starts_no_run() {
    // The store sends its pages to a login page; the seller login page the
    // worker opens cannot be reached, so the browser shows an error page,
    // which is no sign of a login.
    config_.login_check = true;
    seed_killed_run(db(), dir_->path() / "data" / "result_earlier.csv");
    store_->add_rule("login?store=tiny");
    HarvestWorker worker(config_, urls_of(*store_, {"tiny"}));
    Watch seen(worker);
    Clock::time_point asked;
    QTimer stop_later;
    stop_later.setSingleShot(true);
    QObject::connect(&stop_later, &QTimer::timeout, [&] {
      asked = Clock::now();
      worker.request_stop();
    });
    // Past the wait's first look at the browser.
    seen.on_event = [&](const QString& event) {
      if (event == "login_required") stop_later.start(6500);
    };
    QVERIFY(run_to_end(worker, seen, 120000));
    QCOMPARE(seen.events, QStringList({"login_required", "error_occurred", "finished"}));
    QCOMPARE(seen.login_url, qt(core::seller_login_url()));
    QCOMPARE(seen.errors[0], QString("未检测到登录：请在弹出的 Chrome 里登录速卖通，然后重新开始。"));
    QVERIFY(seen_within(asked, 5.0));
    QVERIFY(!seen.logged("检测到登录成功，开始采集。"));
    // No run was begun: the earlier run and its products are untouched.
    QCOMPARE(qt(latest_run(db())->run_id), QString("earlier"));
    core::StoreRepo all(db());
    QCOMPARE(all.count_products(), 1LL);
  }

  void a_login_ends_the_wait_even_with_login_in_the_address() {
    use_store_at(kLoginStorePort);
    config_.login_check = true;
    store_->add_rule("login?store=tiny");
    HarvestWorker worker(config_, urls_of(*store_, {"tiny"}));
    Watch seen(worker);
    // The person logs in; the marketplace lands on a page whose address
    // still mentions the login.
    seen.on_event = [&](const QString& event) {
      if (event != "login_required") return;
      store_->clear_rules();
      QTimer::singleShot(500, [&] {
        auto browser = core::create_browser(config_.port);
        browser->goto_url(store_->url("/?ref=login_success"), 30.0);
        browser->close();
      });
    };
    QVERIFY(run_to_end(worker, seen, 120000));
    QCOMPARE(seen.events,
             QStringList({"login_required", "store_started 1/1", "store_finished 1/1", "finished_all", "finished"}));
    QVERIFY(seen.logged("检测到登录成功，开始采集。"));
    QCOMPARE(test::read_result(seen.csv_path.toStdString()), expected({{"tiny", {1}}}));
  }

  // ---- A result file that cannot be replaced ----------------------------------------------

  void a_held_result_file_is_written_beside_it() {
    // A folder where the result file should be: no export can replace it.
    const fs::path csv = dir_->path() / "data" / "result.csv";
    fs::create_directories(csv);
    config_.out_csv = csv.string();
    HarvestWorker worker(config_, urls_of(*store_, {"tiny"}));
    Watch seen(worker);
    QVERIFY(run_to_end(worker, seen));

    QCOMPARE(seen.events, QStringList({"store_started 1/1", "store_finished 1/1", "finished_all", "finished"}));
    const fs::path beside = dir_->path() / "data" / "result_2.csv";
    QCOMPARE(seen.csv_path, sg::gui::qt_path(beside));
    QCOMPARE(worker.csv_path(), sg::gui::qt_path(beside));
    QVERIFY(
        seen.logged(qt("结果文件正被其它程序占用（多半是表格软件开着它）：" + csv.string() + "，关掉它后会自动补写")));
    QVERIFY(seen.logged(qt("结果文件被其它程序占用：" + csv.string() + "；本轮结果已另存到：" + beside.string())));
    QCOMPARE(test::read_result(beside), expected({{"tiny", {1}}}));
    QCOMPARE(latest_run(db())->csv_path, beside.string());
  }

  void a_result_file_that_cannot_be_written_is_caught_up_by_the_next_run() {
    // A regular file where the result file's folder should be: no export can
    // write there, root's included.
    const fs::path blocker = dir_->path() / "data" / "not_a_folder";
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "x";
    config_.out_csv = (blocker / "result_{stamp}.csv").string();
    HarvestWorker worker(config_, urls_of(*store_, {"tiny"}));
    Watch seen(worker);
    QVERIFY(run_to_end(worker, seen));

    // The run goes on to its end, each failed export told.
    QCOMPARE(seen.events, QStringList({"store_started 1/1", "store_finished 1/1", "error_occurred", "error_occurred",
                                       "finished_all", "finished"}));
    for (const QString& error : seen.errors) QVERIFY2(error.startsWith("导出 CSV 失败："), qPrintable(error));
    // Its products are in no file: the run stays unfinished.
    const fs::path unwritten = seen.csv_path.toStdString();
    QVERIFY(latest_run(db())->finished_at.empty());

    // Once the folder can be written, the next run writes them before it
    // prunes them (its one store is done already and skipped).
    fs::remove(blocker);
    fs::create_directory(blocker);
    HarvestWorker next(config_, urls_of(*store_, {"tiny"}));
    Watch seen_next(next);
    QVERIFY(run_to_end(next, seen_next));
    QVERIFY(seen_next.logged_part("上一轮采集未正常结束，已按库内商品补写其结果文件："));
    QCOMPARE(test::read_result(unwritten), expected({{"tiny", {1}}}));
    QVERIFY(!latest_run(db())->finished_at.empty());
  }

  // ---- An unexpected failure -------------------------------------------------------------

  void an_unexpected_failure_still_writes_the_result_file() {
    // The database refuses the second store's products, as a full disk would.
    { core::StoreRepo schema(db()); }
    const std::string url_store = core::normalize_store_url(store_->store_url("small"));
    const std::string trigger = "CREATE TRIGGER refuse BEFORE INSERT ON products WHEN NEW.store_url = '" + url_store +
                                "' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;";
    exec_sql(db(), trigger.c_str());
    HarvestWorker worker(config_, urls_of(*store_, {"tiny", "small", "url"}));
    Watch seen(worker);
    QVERIFY(run_to_end(worker, seen));

    QCOMPARE(seen.events, QStringList({"store_started 1/3", "store_finished 1/3", "store_started 2/3", "error_occurred",
                                       "finished"}));
    QVERIFY2(seen.errors[0].startsWith("采集异常：") && seen.errors[0].contains("database or disk is full"),
             qPrintable(seen.errors[0]));
    // The first store's products are in the run's file, and the run is over.
    QCOMPARE(test::read_result(worker.csv_path().toStdString()), expected({{"tiny", {1}}}));
    QVERIFY(!latest_run(db())->finished_at.empty());
    QVERIFY(store_->pages_opened("url").empty());
  }

 private:
  static bool seen_within(Clock::time_point since, double seconds) {
    const double took = seconds_since(since);
    if (took < seconds) return true;
    qWarning("took %.2f s", took);
    return false;
  }
};

QTEST_MAIN(WorkerTest)
#include "worker_test.moc"
