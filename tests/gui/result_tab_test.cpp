// The result tab against real result files and a real harvest database:
// which file it finds, what the preview shows of it, the failed stores
// (also while a harvest holds the database locked), and the buttons.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/store/exporter.h"
#include "gui/qt_text.h"
#include "core/store/storage.h"
#include "gui/result_files.h"
#include "gui/result_tab.h"
#include "support/fake_dialogs.h"
#include "support/process_util.h"

using sg::gui::Answer;
using sg::gui::ResultTab;
using sg::gui::testing::FakeDialogs;
namespace core = sg::core;
namespace fs = std::filesystem;
using Kind = FakeDialogs::Kind;

using sg::test::read_file;
using sg::test::write_file;

namespace {

// The UTF-8 byte order mark that begins the test files. The preview has to drop it, or the first
// heading would not equal "商品标题".
const std::string kBom = "\xEF\xBB\xBF";
// Eight columns, the number the preview table is checked against.
const std::string kHeader = "商品标题,分类,折扣价,原价,销量,运费,商品链接,商品主图\n";

// Builds n products whose titles are the tag and a running number, "a0", "a1" and so on, so that
// each row is distinct.
std::vector<core::Product> products(int n, const std::string& tag) {
  std::vector<core::Product> out;
  for (int i = 0; i < n; ++i)
    out.push_back({tag + std::to_string(i), "c", "$12.00", "", "5", "不包邮",
                   "https://example.test/item/" + std::to_string(i) + ".html", ""});
  return out;
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // Copied before sqlite3_free releases SQLite's own buffer. The message may be null, hence the
    // fallback.
    const std::string message = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(message);
  }
}

}  // namespace

// Each test gets a temporary folder, a config.yaml in it and faked dialogs. Result files and the
// database are added by the tests that need them, so their absence can be tested too.
class ResultTabTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void preview_of_real_files_data();
  void preview_of_real_files();
  void preview_while_the_file_is_rewritten();
  void missing_and_unreadable_files();
  void failed_stores_newest_first();
  void failed_stores_wait_for_a_writer_data();
  void failed_stores_wait_for_a_writer();
  void retry_and_copy_data();
  void retry_and_copy();
  void refresh_twice_loads_once();
  void save_as_never_loses_the_result();
  void open_file_and_folder();

 private:
  // Uses the platform's own separators, so that paths built here equal the texts the tab shows.
  fs::path home() const { return sg::gui::to_path(dir_->path()).make_preferred(); }
  fs::path data() const { return home() / "data"; }
  fs::path db() const { return data() / "harvest.db"; }
  // config.yaml naming this folder's result pattern and database.
  void configure(const std::string& out_csv = "") {
    // Without an argument the result path is a pattern containing {stamp}, and the tab has to find
    // the matching file. With one, the path is fixed.
    write_file(home() / "config.yaml",
               "output:\n  out_csv: " + (out_csv.empty() ? (data() / "result_{stamp}.csv").string() : out_csv) +
                   "\n  db_path: " + db().string() + "\n");
  }
  // For tests that care about the loaded state only. Those that check the messages of the first
  // load build the tab themselves and attach their spies first.
  std::unique_ptr<ResultTab> loaded_tab() {
    auto tab = std::make_unique<ResultTab>(nullptr, home() / "config.yaml");
    refresh_and_wait(*tab);
    return tab;
  }
  void refresh_and_wait(ResultTab& tab) {
    // Attached before the refresh, so the signal cannot be missed.
    QSignalSpy done(&tab, &ResultTab::loads_finished);
    tab.refresh();
    QVERIFY(done.wait(10000));
  }
  // Failed stores as (url, note, updated_at); registered in this order.
  void add_stores(const std::vector<std::array<std::string, 3>>& rows, const std::string& status = "abandoned") {
    { core::StoreRepo repo(db()); }
    // The StoreRepo above exists just long enough to create the tables. Rows then go in by plain
    // SQL, because the tests need exact times and a chosen order of insertion.
    sqlite3* handle = nullptr;
    sqlite3_open(db().string().c_str(), &handle);
    // The values are joined into the SQL text, so they must not contain a single quote. The 3 is
    // the page count that failed_stores_newest_first expects in the third column.
    for (const auto& [url, note, at] : rows)
      exec(handle, "INSERT INTO stores(url, status, note, pages_done, updated_at) VALUES('" + url + "', '" + status +
                       "', '" + note + "', 3, '" + at + "')");
    sqlite3_close(handle);
  }

  // Replaced in every init; destroying the old object deletes its folder with everything in it.
  std::unique_ptr<QTemporaryDir> dir_;
  std::shared_ptr<FakeDialogs> fake_;
  std::unique_ptr<sg::gui::ScopedDialogs> scope_;
};

void ResultTabTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  fake_ = std::make_shared<FakeDialogs>();
  scope_ = std::make_unique<sg::gui::ScopedDialogs>(fake_);
  // Comes last because the paths it writes depend on the new folder.
  configure();
}

void ResultTabTest::cleanup() { scope_.reset(); }

// `total` counts the data rows in the file, `shown` those that reach the table. The two differ
// only in the row with more than 500 lines.
void ResultTabTest::preview_of_real_files_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<int>("total");
  QTest::addColumn<int>("shown");
  QTest::addColumn<QString>("cell");  // first row's second cell

  // Lines that are empty, hold just spaces, or hold just commas and spaces are not products. Of
  // the lines after the heading, the ones starting with a and c remain, which gives 2.
  QTest::newRow("BOM and blank lines")
      << QByteArray::fromStdString(kBom + kHeader + "\na,b,$1,,1,包邮,l1,\n\n   \n,  , ,,,,,\nc,d,$2,,2,包邮,l2,\n")
      << 2 << 2 << "b";
  // A quoted field may contain commas and line breaks, so five lines of text are a heading and two
  // records. The break inside the cell stays \r\n. The short record "z,w" checks the filling up to
  // eight cells.
  QTest::newRow("quoted line breaks") << QByteArray::fromStdString(kBom + kHeader +
                                                                   "\"a\nb\",\"x,\r\ny\",1,,,,,\nz,w\n")
                                      << 2 << 2 << "x,\r\ny";
  // None of the four bytes forms a valid UTF-8 sequence with its neighbours, so each becomes one
  // replacement character, and the file is still shown instead of being refused.
  QTest::newRow("not UTF-8 read as replacement")
      << QByteArray::fromStdString(kBom + kHeader + "t,\xc6\xfb\xb3\xb5,1,,,,,\n") << 1 << 1
      << "\uFFFD\uFFFD\uFFFD\uFFFD";
  std::string big = kBom + kHeader;
  for (int i = 0; i < 1200; ++i) big += "t" + std::to_string(i) + ",cat" + std::to_string(i) + ",$1,,1,包邮,l,\n";
  // The caption still gives the full 1200, as the cut concerns the table and not the count.
  QTest::newRow("500-row cut") << QByteArray::fromStdString(big) << 1200 << 500 << "cat0";
  // The headings appear even without a row; the expected cell is not looked at, since nothing is
  // shown.
  QTest::newRow("header only") << QByteArray::fromStdString(kBom + kHeader) << 0 << 0 << "";
}

void ResultTabTest::preview_of_real_files() {
  QFETCH(QByteArray, content);
  QFETCH(int, total);
  QFETCH(int, shown);
  QFETCH(QString, cell);
  write_file(data() / "result_260918_0240.csv", content.toStdString());
  // Built by hand instead of through loaded_tab, so that the spy sees the messages of the very
  // first load.
  auto tab = std::make_unique<ResultTab>(nullptr, home() / "config.yaml");
  QSignalSpy status(tab.get(), &ResultTab::status_requested);
  refresh_and_wait(*tab);

  QCOMPARE(tab->caption_text(), QString("共 %1 行 / 这里预览前 %2 行（导出不受限制）").arg(total).arg(shown));
  // The status names the shown rows first and the total second, the other way round from the
  // caption.
  QCOMPARE(status.last().at(0).toString(), QString("已加载 %1 行预览（共 %2 行）").arg(shown).arg(total));
  QCOMPARE(tab->preview_table->rowCount(), shown);
  QCOMPARE(tab->preview_table->columnCount(), 8);
  QCOMPARE(tab->preview_table->horizontalHeaderItem(0)->text(), QString("商品标题"));
  if (shown > 0) {
    QCOMPARE(tab->preview_table->item(0, 1)->text(), cell);
    QCOMPARE(tab->preview_table->item(0, 1)->toolTip(), cell);
    QVERIFY(!(tab->preview_table->item(0, 1)->flags() & Qt::ItemIsEditable));
    // A short row is filled with empty cells.
    QCOMPARE(tab->preview_table->item(shown - 1, 7)->text(), QString());
  }
  QCOMPARE(tab->current_csv(), sg::gui::qt_path(data() / "result_260918_0240.csv"));
  QVERIFY(tab->refresh_btn->isEnabled());
  QVERIFY(tab->busy_bar->isHidden());
}

void ResultTabTest::preview_while_the_file_is_rewritten() {
  // The exporter replaces the file as a whole: a reader sees one complete
  // version, never a mix or a cut.
  const fs::path csv = data() / "result_x.csv";
  // A first version exists before the writer starts, so the reader never meets a missing file.
  core::write_csv(products(3000, "a"), csv);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Alternates between 1000 rows for even and 3000 for odd rounds until told to stop. A mix of
    // two versions would show up as another total.
    for (int i = 0; !stop; ++i) core::write_csv(products(i % 2 ? 3000 : 1000, "b"), csv);
  });
  for (int i = 0; i < 20; ++i) {
    const sg::gui::CsvPreview p = sg::gui::load_csv_preview(csv);
    QVERIFY2(p.ok, qPrintable(p.error));
    QVERIFY2(p.total == 1000 || p.total == 3000, qPrintable(QString::number(p.total)));
    // Both versions are longer than the limit of 500, so a full preview is due whichever one was
    // read.
    QCOMPARE(p.rows.size(), size_t(500));
  }
  stop = true;
  writer.join();
}

void ResultTabTest::missing_and_unreadable_files() {
  auto tab = loaded_tab();
  // The pattern is shown as configured, with {stamp} in it, since there is no file yet whose name
  // could take its place.
  QCOMPARE(tab->caption_text(), "还没有结果文件：" + sg::gui::qt_path(data() / "result_{stamp}.csv") +
                                    "\n先到「采集」页跑一轮，采集完这里会自动刷新。");
  QCOMPARE(tab->preview_table->columnCount(), 0);

  // A fixed result path that does not exist yet is named as it is.
  configure((data() / "fixed.csv").string());
  // The same tab picks up the new path, so each refresh has to read config.yaml again.
  refresh_and_wait(*tab);
  QVERIFY(tab->caption_text().startsWith("还没有结果文件：" + sg::gui::qt_path(data() / "fixed.csv") + "\n"));

  // A result file that cannot be read: the table empties.
  write_file(data() / "ok.csv", kBom + kHeader + "a,b\n");
  configure((data() / "ok.csv").string());
  refresh_and_wait(*tab);
  QCOMPARE(tab->preview_table->rowCount(), 1);
  fs::remove(data() / "ok.csv");
  // A folder under the file's name exists but cannot be read as a file, which provokes the read
  // error without depending on access rights.
  fs::create_directories(data() / "ok.csv");
  QSignalSpy status(tab.get(), &ResultTab::status_requested);
  refresh_and_wait(*tab);
  QVERIFY2(tab->caption_text().startsWith("读取失败：OSError: "), qPrintable(tab->caption_text()));
  // The row from the earlier successful load must not stay beside the error message.
  QCOMPARE(tab->preview_table->rowCount(), 0);
  QCOMPARE(status.last().at(0).toString(), QString("读取结果文件失败"));

  // No database: no failed store.
  QCOMPARE(tab->failed_title(), QString("采集失败的店铺（0 家）"));
  QCOMPARE(tab->failed_table->item(0, 0)->text(), QString("没有采集失败的店铺"));
  // The notice is a single cell across all four columns.
  QCOMPARE(tab->failed_table->columnSpan(0, 0), 4);
  QVERIFY(!tab->copy_btn->isEnabled());
  QVERIFY(!tab->retry_btn->isEnabled());
  // Looking for failed stores must not create the database as a side effect.
  QVERIFY(!fs::exists(db()));
}

void ResultTabTest::failed_stores_newest_first() {
  // Stores 1 and 3 share a time and store 2 is an hour-change later, so the expected order is 2,
  // 3, 1: newest time first, then the later insertion.
  add_stores({{"https://s.test/store/1", "被拦截", "2026-09-18 02:40:00"},
              {"https://s.test/store/2", "  ", "2026-09-18 03:00:00"},
              {"https://s.test/store/3", "分页异常", "2026-09-18 02:40:00"}});
  // This store has the newest time of all, so it would head the list if finished stores were not
  // left out.
  add_stores({{"https://s.test/store/4", "done", "2026-09-19 00:00:00"}}, "done");
  // The whole file is kept and compared at the end: showing the list must not change a byte of the
  // database.
  const std::string before = read_file(db());
  auto tab = loaded_tab();
  QCOMPARE(tab->failed_title(), QString("采集失败的店铺（3 家）"));
  QCOMPARE(tab->failed_table->rowCount(), 3);
  QCOMPARE(tab->failed_table->columnSpan(0, 0), 1);  // no placeholder left
  QCOMPARE(tab->failed_table->item(0, 0)->text(), QString("https://s.test/store/2"));
  // The note of store 2 consists of two spaces, which counts as no reason given.
  QCOMPARE(tab->failed_table->item(0, 1)->text(), QString("（未记录原因）"));
  QCOMPARE(tab->failed_table->item(0, 2)->text(), QString("3"));
  QCOMPARE(tab->failed_table->item(0, 3)->text(), QString("2026-09-18 03:00:00"));
  // Equal times: the later registered first.
  QCOMPARE(tab->failed_table->item(1, 0)->text(), QString("https://s.test/store/3"));
  QCOMPARE(tab->failed_table->item(2, 0)->text(), QString("https://s.test/store/1"));
  QVERIFY(tab->copy_btn->isEnabled());
  QVERIFY(tab->retry_btn->isEnabled());
  QCOMPARE(read_file(db()), before);
}

// The two times lie on either side of the tab's own wait for the database: 800 ms must fit within
// it and 4500 ms must exceed it. A change of that wait has to keep this true.
void ResultTabTest::failed_stores_wait_for_a_writer_data() {
  QTest::addColumn<int>("hold_ms");
  QTest::addColumn<bool>("read");
  QTest::newRow("lock released within the wait") << 800 << true;
  QTest::newRow("lock held past the wait") << 4500 << false;
}

void ResultTabTest::failed_stores_wait_for_a_writer() {
  QFETCH(int, hold_ms);
  QFETCH(bool, read);
  add_stores({{"https://s.test/store/1", "被拦截", "2026-09-18 02:40:00"}});
  sqlite3* writer = nullptr;
  sqlite3_open(db().string().c_str(), &writer);
  // Keeps other connections from reading until the COMMIT.
  exec(writer, "BEGIN EXCLUSIVE");
  exec(writer, "UPDATE stores SET note = '写入中' WHERE url = 'https://s.test/store/1'");
  // Commits on a second thread because this one is busy waiting for the load. The connection is
  // not touched here again until that thread has been joined.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    exec(writer, "COMMIT");
  });
  auto tab = loaded_tab();
  release.join();
  sqlite3_close(writer);
  if (read) {
    // The text written inside the transaction shows that the tab waited for the commit and did not
    // show the older note.
    QCOMPARE(tab->failed_table->item(0, 1)->text(), QString("写入中"));
    QVERIFY(tab->retry_btn->isEnabled());
  } else {
    QVERIFY2(
        tab->failed_table->item(0, 0)->text().startsWith("读取失败店铺记录出错：DatabaseError: database is locked"),
        qPrintable(tab->failed_table->item(0, 0)->text()));
    QCOMPARE(tab->failed_table->columnSpan(0, 0), 4);
    // The number of stores is left out, because after a failed read it is unknown and a 0 would be
    // misleading.
    QCOMPARE(tab->failed_title(), QString("采集失败的店铺"));
    QVERIFY(!tab->retry_btn->isEnabled());
    QVERIFY(!tab->copy_btn->isEnabled());
  }
}

// The question lists at most five stores, so seven goes past the limit and two stays below it.
void ResultTabTest::retry_and_copy_data() {
  QTest::addColumn<int>("stores");
  QTest::addColumn<int>("answer");
  QTest::newRow("none: nothing to ask") << 0 << int(Answer::Yes);
  QTest::newRow("seven, yes") << 7 << int(Answer::Yes);
  QTest::newRow("seven, no") << 7 << int(Answer::No);
  QTest::newRow("two, yes") << 2 << int(Answer::Yes);
}

void ResultTabTest::retry_and_copy() {
  QFETCH(int, stores);
  QFETCH(int, answer);
  std::vector<std::array<std::string, 3>> rows;
  QStringList expected;
  for (int i = 0; i < stores; ++i) {
    const std::string url = "https://s.test/store/" + std::to_string(i);
    // The minutes count down, 02:49 for store 0 to 02:43 for store 6, so newest first is the same
    // order as `expected`. The single digit allows for ten stores at most.
    rows.push_back({url, "x", "2026-09-18 02:4" + std::to_string(9 - i) + ":00"});
    expected << QString::fromStdString(url);
  }
  if (stores) add_stores(rows);
  // A heading without rows is enough: the question only needs the name of the current result file.
  write_file(data() / "result_260918_0240.csv", kBom + kHeader);
  auto tab = loaded_tab();
  QSignalSpy retry(tab.get(), &ResultTab::retry_requested);
  QSignalSpy status(tab.get(), &ResultTab::status_requested);
  fake_->answers = {static_cast<Answer>(answer)};
  // Both actions run in every row, so copying is also checked after a declined retry.
  tab->retry_failed_stores();
  tab->copy_failed_links();
  if (stores == 0) {
    QCOMPARE(fake_->last(Kind::Information)->title, QString("没有失败的店铺"));
    QCOMPARE(fake_->last(Kind::Information)->text, QString("当前没有采集失败的店铺，不需要重采。"));
    QCOMPARE(fake_->count(Kind::Question), 0);
    QCOMPARE(retry.count(), 0);
    QCOMPARE(status.last().at(0).toString(), QString("没有可复制的失败店铺链接"));
    return;
  }
  const QString text = fake_->last(Kind::Question)->text;
  QCOMPARE(fake_->last(Kind::Question)->title, QString("一键重采失败店铺"));
  QStringList lines{"将重采下面这些采集失败的店铺：", ""};
  lines << expected.mid(0, 5);
  // Seven stores give five links and then a line with the full number, 7, not the two left out.
  if (stores > 5) lines << QString("…… 等 %1 家").arg(stores);
  lines << ""
        << "重采结果会补进当前结果文件：" << sg::gui::qt_path(data() / "result_260918_0240.csv") << ""
        << "（同一轮、同一个文件，不会产生重复行）"
        << ""
        << "确定开始重采吗？";
  QCOMPARE(text, lines.join('\n'));
  QCOMPARE(retry.count(), answer == int(Answer::Yes) ? 1 : 0);
  // The request carries all seven links, although the question showed five.
  if (retry.count()) QCOMPARE(retry.at(0).at(0).toStringList(), expected);
  QCOMPARE(QApplication::clipboard()->text(), expected.join('\n'));
  QCOMPARE(status.last().at(0).toString(), QString("已复制 %1 条失败店铺链接").arg(stores));
}

void ResultTabTest::refresh_twice_loads_once() {
  write_file(data() / "result_1.csv", kBom + kHeader + "a\n");
  add_stores({{"https://s.test/store/1", "x", "2026-09-18 02:40:00"}});
  ResultTab tab(nullptr, home() / "config.yaml");
  QSignalSpy status(&tab, &ResultTab::status_requested);
  QSignalSpy done(&tab, &ResultTab::loads_finished);
  tab.refresh();
  // Comes while the first load is still running and must be dropped, neither started beside it nor
  // queued behind it.
  tab.refresh();
  // Can be checked right away, since the load reports back through the event loop, which has not
  // run yet.
  QVERIFY(!tab.refresh_btn->isEnabled());
  QVERIFY(!tab.busy_bar->isHidden());
  QVERIFY(done.wait(10000));
  // Leaves time for a second load to report, should there be one.
  QTest::qWait(100);
  QCOMPARE(done.count(), 1);
  QCOMPARE(status.count(), 2);  // "正在读取结果文件…" once, then the preview's
  QCOMPARE(status.at(0).at(0).toString(), QString("正在读取结果文件…"));
}

void ResultTabTest::save_as_never_loses_the_result() {
  const fs::path csv = data() / "result_1.csv";
  const std::string content = kBom + kHeader + "a,b\n";
  write_file(csv, content);
  const fs::path other = home() / "copy.csv";
  // Existing content of another length, so the copy has to replace it completely.
  write_file(other, "old");
  ResultTab tab(nullptr, home() / "config.yaml");

  // Onto the result file itself: it stays whole.
  fake_->chosen_paths = {sg::gui::qt_path(csv), sg::gui::qt_path(other), ""};
  // Takes the first of the three queued paths, the result file itself. Copying a file onto itself
  // could empty it, so the content is compared afterwards.
  tab.save_as();
  QCOMPARE(read_file(csv), content);
  QCOMPARE(fake_->last(Kind::SaveFile)->title, QString("结果文件另存为"));
  // The dialog starts from the current result file's path.
  QCOMPARE(fake_->last(Kind::SaveFile)->text, sg::gui::qt_path(csv));
  QCOMPARE(fake_->last(Kind::SaveFile)->filter, QString("CSV 文件 (*.csv);;所有文件 (*.*)"));
  // Onto another file: replaced as a whole, nothing left beside it.
  tab.save_as();
  QCOMPARE(read_file(other), content);
  QCOMPARE(fake_->last(Kind::Information)->text, "已保存到：\n" + sg::gui::qt_path(other));
  // A temporary file left behind by the replacement would be a fourth entry.
  QCOMPARE(std::distance(fs::directory_iterator(home()), fs::directory_iterator()), 3);  // config, data, copy
  // Cancelled: nothing.
  const int boxes = fake_->count(Kind::Information);
  // The empty path stands for a cancelled dialog, which must end without any message box.
  tab.save_as();
  QCOMPARE(fake_->count(Kind::Information), boxes);

  // Into a folder that does not exist.
  fake_->chosen_paths = {sg::gui::qt_path(home() / "no" / "where.csv")};
  tab.save_as();
  // A failed copy is reported in an error box and does not escape as an exception.
  QCOMPARE(fake_->last(Kind::Critical)->title, QString("另存失败"));

  // No result file yet.
  fs::remove(csv);
  tab.save_as();
  QCOMPARE(fake_->last(Kind::Information)->title, QString("还没有结果文件"));
  QCOMPARE(fake_->last(Kind::Information)->text, QString("请先到「采集」页跑一轮采集。"));
}

// The tab is never refreshed here, so each button has to find the current file by itself when it
// is pressed.
void ResultTabTest::open_file_and_folder() {
  ResultTab tab(nullptr, home() / "config.yaml");
  QSignalSpy status(&tab, &ResultTab::status_requested);
  tab.open_csv();
  QCOMPARE(fake_->last(Kind::Information)->title, QString("还没有结果文件"));
  QCOMPARE(fake_->last(Kind::Information)->text,
           "找不到结果文件：\n" + sg::gui::qt_path(data() / "result_{stamp}.csv") + "\n\n请先到「采集」页跑一轮采集。");
  // init writes config.yaml only, so the data folder does not exist at this point.
  tab.open_folder();
  QCOMPARE(fake_->last(Kind::Information)->title, QString("文件夹还不存在"));
  // With nothing to open, the system must not be asked at all.
  QCOMPARE(fake_->count(Kind::OpenPath), 0);

  write_file(data() / "result_1.csv", kBom + kHeader);
  tab.open_csv();
  QCOMPARE(fake_->last(Kind::OpenPath)->text, sg::gui::qt_path(data() / "result_1.csv"));
  QCOMPARE(status.last().at(0).toString(), QString("已用默认程序打开结果文件"));
  tab.open_folder();
  QCOMPARE(fake_->last(Kind::OpenPath)->text, sg::gui::qt_path(data()));
  QCOMPARE(status.last().at(0).toString(), QString("已打开结果所在文件夹"));
  QCOMPARE(fake_->count(Kind::Warning), 0);

  // The system has no program for it: said so, never reported as opened.
  fake_->open_succeeds = false;
  const QString file = sg::gui::qt_path(data() / "result_1.csv");
  tab.open_csv();
  QCOMPARE(fake_->last(Kind::Warning)->title, QString("打不开"));
  QCOMPARE(fake_->last(Kind::Warning)->text,
           "系统没有打开 " + file + " 的程序。\n\n可以点「打开所在文件夹」自己用表格软件打开。");
  QCOMPARE(status.last().at(0).toString(), QString("打开失败"));
  tab.open_folder();
  // One warning for the file and one for the folder. The text for the folder lacks the advice to
  // open the folder instead.
  QCOMPARE(fake_->count(Kind::Warning), 2);
  QCOMPARE(fake_->last(Kind::Warning)->text, "系统没有打开 " + sg::gui::qt_path(data()) + " 的程序。");
  QCOMPARE(status.last().at(0).toString(), QString("打开失败"));
}

QTEST_MAIN(ResultTabTest)
#include "result_tab_test.moc"
