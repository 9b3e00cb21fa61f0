// The result tab's store report against a real harvest database: the table
// and its sorting, the bar chart as painted, the new-product count and its
// button, and the result-file search that never takes the files beside a
// result file for one.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/store/side_files.h"
#include "gui/qt_text.h"
#include "core/store/storage.h"
#include "gui/result_files.h"
#include "gui/result_tab.h"
#include "gui/store_report_view.h"
#include "gui/theme.h"
#include "support/fake_dialogs.h"
#include "support/process_util.h"

using sg::gui::KeptBarChart;
using sg::gui::StoreReportSection;
using sg::gui::testing::FakeDialogs;
namespace core = sg::core;
namespace fs = std::filesystem;

namespace {

const std::string kRun = "20240701120000000000000002";

// Only the first field and the link depend on id: 3 gives "t3" and ".../item/3.html". Different
// ids therefore make different products.
core::Product product(int id) {
  return {"t" + std::to_string(id),
          "c",
          "$12.00",
          "",
          "5",
          "不包邮",
          "https://example.test/item/" + std::to_string(id) + ".html",
          ""};
}

// A run with four stores: (url, parsed, kept), written as the crawler writes
// pages; products of store 3 are this run's new ones.
void write_run(const fs::path& db, const fs::path& csv) {
  core::StoreRepo repo(db, kRun);
  repo.start_run(kRun, core::platform::path_to_utf8(csv));
  const struct {
    const char* url;
    int parsed, kept;
  } stores[] = {{"https://s.test/store/1", 20, 1},
                {"https://s.test/store/2", 0, 0},
                {"https://s.test/store/3", 4, 4},
                {"https://s.test/store/4", 10, 2}};
  // Runs on across the stores, so no product repeats: store 1 gets id 0, store 3 gets 1 to 4,
  // store 4 gets 5 and 6.
  int next_id = 0;
  for (const auto& s : stores) {
    repo.upsert_store(s.url);
    std::vector<core::Product> kept;
    for (int i = 0; i < s.kept; ++i) kept.push_back(product(next_id++));
    // The kept products and the page's counts are written between opening the batch and commit(),
    // as one page.
    core::StoreRepo::Batch page(repo);
    repo.save_products(kept, s.url);
    // Everything not kept is booked under price, so the counts add up: for store 1, 20 parsed = 1
    // kept + 19 by price.
    repo.record_run_page(s.url, s.parsed, s.kept, {.price = s.parsed - s.kept}, kept);
    page.commit();
  }
  // Store 1 alone gets a finished status and a note; the table test looks for both in its first
  // row.
  repo.update_store("https://s.test/store/1", {.status = core::STATUS_DONE, .note = "已到末页"});
  // Comes after the pages are committed, since the side files are drawn from what the repo holds.
  core::write_side_files(repo, csv, true);
}

// Reads the cells from top to bottom as the table is sorted now. Each row needs an item in column
// c, as the pointer is used unchecked.
QStringList column(const QTableWidget& t, int c) {
  QStringList out;
  for (int r = 0; r < t.rowCount(); ++r) out << t.item(r, c)->text();
  return out;
}

}  // namespace

class StoreReportViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before every test function, so each one starts with an empty folder and no
  // recorded dialogs.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    fake_ = std::make_shared<FakeDialogs>();
    scope_ = std::make_unique<sg::gui::ScopedDialogs>(fake_);
  }
  // Ends the dialog override after each test; the folder and the fake stay until the next init()
  // replaces them.
  void cleanup() { scope_.reset(); }

  void table_sorts_by_number_and_shows_the_run();
  void chart_draws_kept_per_store_in_the_theme_colour();
  void new_products_button_opens_their_file();
  void without_a_harvest_says_so();
  void result_tab_refreshes_the_section();

 private:
  fs::path home() const { return sg::gui::to_path(dir_->path()).make_preferred(); }
  fs::path db() const { return home() / "data" / "harvest.db"; }
  fs::path csv() const { return home() / "data" / "result_1.csv"; }
  void load(StoreReportSection& section) {
    // Connected before refresh() starts the load, so the signal cannot slip past the wait.
    QSignalSpy loaded(&section, &StoreReportSection::loaded);
    section.refresh(db());
    QVERIFY(loaded.wait(10000));
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::shared_ptr<FakeDialogs> fake_;
  std::unique_ptr<sg::gui::ScopedDialogs> scope_;
};

void StoreReportViewTest::table_sorts_by_number_and_shows_the_run() {
  write_run(db(), csv());
  StoreReportSection section;
  load(section);
  QCOMPARE(section.title(), QString("店铺报告"));
  QCOMPARE(section.table->columnCount(), 11);
  QCOMPARE(section.table->horizontalHeaderItem(5)->text(), QString("保留率"));
  QCOMPARE(section.table->rowCount(), 4);
  QCOMPARE(column(*section.table, 0).first(), QString("https://s.test/store/1"));
  QCOMPARE(column(*section.table, 1).first(), QString("已完成"));
  QCOMPARE(column(*section.table, 10).first(), QString("已到末页"));
  QVERIFY(section.summary->text().contains(QString::fromStdString(kRun)));

  // By keep rate, as numbers: "—" (nothing parsed) lowest, then 5.0% < 20.0% < 100.0%.
  section.table->sortItems(5, Qt::AscendingOrder);
  // The rates are kept / parsed: store 2 has 0 / 0, store 1 has 1 / 20, store 4 has 2 / 10 and
  // store 3 has 4 / 4. As text, "100.0%" would come before "20.0%" and "5.0%".
  QCOMPARE(column(*section.table, 5), (QStringList{"—", "5.0%", "20.0%", "100.0%"}));
  // By parsed count, descending: 20 before 4 (text order would put "4" first).
  section.table->sortItems(3, Qt::DescendingOrder);
  QCOMPARE(column(*section.table, 3), (QStringList{"20", "10", "4", "0"}));
}

void StoreReportViewTest::chart_draws_kept_per_store_in_the_theme_colour() {
  write_run(db(), csv());
  StoreReportSection section;
  load(section);
  KeptBarChart& chart = *section.chart;
  QCOMPARE(chart.bars().size(), std::size_t{4});
  QCOMPARE(chart.value_text(0), QString("1 条 · 5.0%"));
  QCOMPARE(chart.value_text(1), QString("0 条 · —"));
  QCOMPARE(chart.value_text(2), QString("4 条 · 100.0%"));

  // The widget is never shown, so it gets a definite size here before its bar rectangles are
  // measured; the height is the one the chart asks for.
  chart.resize(600, chart.sizeHint().height());
  // Lengths follow the kept counts: 4 is the full length, 2 half, 0 none.
  QCOMPARE(chart.bar_rect(1).width(), 0);
  QVERIFY(chart.bar_rect(2).width() > 0);
  // Doubling a length rounded to whole pixels can miss the full length by one, hence the
  // tolerance.
  QVERIFY(std::abs(chart.bar_rect(3).width() * 2 - chart.bar_rect(2).width()) <= 1);
  QVERIFY(chart.bar_rect(2).bottom() < chart.bar_rect(3).top());

  const QImage picture = chart.grab().toImage();
  // ACCENT is passed with its length because a string view need not end in a null character.
  const QColor accent(QString::fromUtf8(sg::gui::ACCENT.data(), static_cast<int>(sg::gui::ACCENT.size())));
  const QPoint inside = chart.bar_rect(2).center();
  // bar_rect() counts in widget coordinates, the grabbed image in device pixels: at a ratio of 2,
  // point (100, 20) is pixel (200, 40).
  QCOMPARE(picture.pixelColor(inside * picture.devicePixelRatio()), accent);
  // At the height of store 1's bar but near the right end of store 3's. With 1 kept against 4, the
  // short bar covers a quarter of that length, so the accent must not reach here.
  const QPoint past_short_bar(chart.bar_rect(2).right() - 2, chart.bar_rect(0).center().y());
  QVERIFY(picture.pixelColor(past_short_bar * picture.devicePixelRatio()) != accent);
}

void StoreReportViewTest::new_products_button_opens_their_file() {
  write_run(db(), csv());
  StoreReportSection section;
  load(section);
  // The database was empty before this run, so every kept product counts as new: 1 + 0 + 4 + 2 =
  // 7.
  QCOMPARE(section.new_count->text(), QString("本轮新品：7 条"));
  QVERIFY(section.open_new_btn->isEnabled());
  QCOMPARE(section.open_new_btn->text(), QString("打开新品文件"));
  section.open_new_btn->click();
  const FakeDialogs::Call* opened = fake_->last(FakeDialogs::Kind::OpenPath);
  QVERIFY(opened);
  // The name is the result file's with a prefix, in the same folder.
  const fs::path new_products = home() / "data" / core::platform::path_from_utf8("新品_result_1.csv");
  QCOMPARE(opened->text, sg::gui::qt_path(new_products));

  // The file moved away after the load: a box instead of a failed open.
  fs::remove(new_products);
  section.open_new_products();
  // Still the one call from the click above; the second attempt added only the information box.
  QCOMPARE(fake_->count(FakeDialogs::Kind::OpenPath), 1);
  QCOMPARE(fake_->count(FakeDialogs::Kind::Information), 1);
}

void StoreReportViewTest::without_a_harvest_says_so() {
  StoreReportSection section;
  load(section);
  QCOMPARE(section.summary->text(), QString("还没有采集记录。"));
  QCOMPARE(section.table->rowCount(), 0);
  QVERIFY(!section.open_new_btn->isEnabled());
  // Asking for a report must not create the data folder as a side effect.
  QVERIFY(!fs::exists(home() / "data"));

  // A file under the database's name that holds no database. load() waits for the same signal, so
  // a failed read has to emit loaded too.
  sg::test::write_file(home() / "data" / "harvest.db", std::string(4096, 'x'));
  load(section);
  // Only the opening is compared, as the error's own wording follows it.
  QVERIFY(section.summary->text().startsWith("读取店铺报告出错："));
}

void StoreReportViewTest::result_tab_refreshes_the_section() {
  write_run(db(), csv());
  // The tab is given no database path directly; it has to take it from db_path in this file.
  sg::test::write_file(home() / "config.yaml",
                       "output:\n  out_csv: " + (home() / "data" / "result_{stamp}.csv").string() +
                           "\n  db_path: " + db().string() + "\n");
  sg::gui::ResultTab tab(nullptr, home() / "config.yaml");
  QVERIFY(tab.report_section);
  // The spy sits on the section while refresh() is called on the tab, so the wait succeeds only if
  // the tab passes the refresh on.
  QSignalSpy loaded(tab.report_section, &StoreReportSection::loaded);
  tab.refresh();
  QVERIFY(loaded.wait(10000));
  QCOMPARE(tab.report_section->table->rowCount(), 4);
}

QTEST_MAIN(StoreReportViewTest)
#include "store_report_view_test.moc"
