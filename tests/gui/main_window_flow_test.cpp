// The whole window as a person uses it, against the sample store through a
// real headless Chromium: paste two stores and harvest them; the results
// open with the new file; the store the prefilter gave up on is listed as
// failed and sent back for a retry; its products land in the same result
// file, and no second file appears.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "browser/chromium_fixture.h"
#include "core/store/storage.h"
#include "crawler/expectations.h"
#include "e2e/console_harness.h"
#include "gui/harvest_tab.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/result_tab.h"
#include "gui/theme.h"
#include "sample_store/sample_store.h"
#include "support/app_home.h"
#include "support/fake_dialogs.h"
#include "support/process_util.h"

using sg::gui::Answer;
using sg::gui::MainWindow;
namespace core = sg::core;
namespace test = sg::test;
namespace fs = std::filesystem;

namespace {

using sg::gui::qt;

// Before anything reads the application directory or the marketplace
// settings: the login page on "localhost", so that no store page on
// 127.0.0.1 looks like it.
const fs::path kHome = sg::gui::testing::app_home().path();
const int kStorePort = test::login_store_port();

core::StoreState store_state(const std::string& url) {
  core::StoreRepo repo(kHome / "data" / "harvest.db");
  for (const core::StoreState& s : repo.list_stores())
    if (s.url == url) return s;
  throw std::runtime_error("no store " + url);
}

std::vector<fs::path> result_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kHome / "data"))
    if (entry.path().filename().string().starts_with("result")) files.push_back(entry.path());
  return files;
}

}  // namespace

class MainWindowFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    sg::gui::apply_theme(*qApp);
    QApplication::setQuitOnLastWindowClosed(false);
    test::SampleStore::Options options;
    options.port = kStorePort;
    store_ = std::make_unique<test::SampleStore>(options);
  }
  void cleanupTestCase() { store_.reset(); }

  void harvest_show_retry_into_the_same_file();

 private:
  // The shared browser and the sample store, no delays; `strict`: a
  // prefilter that gives up on a store after its first poor page.
  void write_config(bool strict) {
    std::string yaml = "crawl:\n  delay: [0, 0]\n  max_pages: 10\n  login_check: false\nbrowser:\n  port: " +
                       std::to_string(test::shared_chromium().port()) +
                       "\n  chrome_path: " + test::nosandbox_wrapper().string() +
                       "\n  headless: true\n  user_data_dir: " + (kHome / "profile").string() + "\n";
    if (strict) yaml += "prefilter:\n  min_keep_rate: 0.9\n  low_rate_pages: 1\n";
    sg::gui::testing::app_home().write_config(yaml);
  }
  std::unique_ptr<test::SampleStore> store_;
};

void MainWindowFlowTest::harvest_show_retry_into_the_same_file() {
  auto fake = std::make_shared<sg::gui::testing::FakeDialogs>();
  sg::gui::ScopedDialogs scope(fake);
  write_config(true);
  const std::string tiny = store_->store_url("tiny"), long_store = store_->store_url("long");

  MainWindow window;
  window.show();
  QTRY_VERIFY(!window.result_tab->is_loading());
  QCOMPARE(window.result_tab->failed_title(), QString("采集失败的店铺（0 家）"));

  // The person pastes two stores and starts.
  window.harvest_tab->store_edit()->setPlainText(qt(tiny + "\n" + long_store + "\n"));
  QTRY_VERIFY(window.harvest_tab->start_button()->isEnabled());
  QTest::mouseClick(window.harvest_tab->start_button(), Qt::LeftButton);
  QVERIFY(window.harvest_tab->is_running());

  // The end of the run opens the results with the new file.
  QTRY_VERIFY_WITH_TIMEOUT(!window.harvest_tab->is_running(), 180000);
  QCOMPARE(window.tabs->currentWidget(), static_cast<QWidget*>(window.result_tab));
  QTRY_VERIFY(!window.result_tab->is_loading());
  const std::vector<fs::path> files = result_files();
  QCOMPARE(files.size(), size_t(1));
  const fs::path csv = files.front();
  QCOMPARE(window.result_tab->current_csv(), sg::gui::qt_path(csv));
  QCOMPARE(window.path_label->text(), "结果文件：" + sg::gui::qt_path(csv));
  const auto first = test::read_result(csv);
  QVERIFY(!first.empty());
  QCOMPARE(window.result_tab->caption_text(), QString("共 %1 行 / 这里预览前 %1 行（导出不受限制）").arg(first.size()));
  QCOMPARE(window.result_tab->preview_table->rowCount(), int(first.size()));

  // The store the prefilter gave up on is offered for a retry.
  const core::StoreState given_up = store_state(long_store);
  QCOMPARE(std::string(core::to_text(given_up.status)), std::string("abandoned"));
  QCOMPARE(window.result_tab->failed_title(), QString("采集失败的店铺（1 家）"));
  QCOMPARE(window.result_tab->failed_urls(), QStringList{qt(long_store)});

  // With the usual prefilter, the person retries it from the results.
  write_config(false);
  fake->answers = {Answer::Yes};
  QTest::mouseClick(window.result_tab->retry_btn, Qt::LeftButton);
  QVERIFY(fake->last(sg::gui::testing::FakeDialogs::Kind::Question)->text.contains(sg::gui::qt_path(csv)));
  QCOMPARE(window.tabs->currentWidget(), static_cast<QWidget*>(window.harvest_tab));
  QVERIFY(window.harvest_tab->is_running());
  QCOMPARE(window.status_label->text(), QString("正在重采 1 家失败店铺（结果补进同一个结果文件）…"));
  QCOMPARE(window.harvest_tab->store_edit()->toPlainText().trimmed(), qt(long_store));

  QTRY_VERIFY_WITH_TIMEOUT(!window.harvest_tab->is_running(), 180000);
  QCOMPARE(window.tabs->currentWidget(), static_cast<QWidget*>(window.result_tab));
  QTRY_VERIFY(!window.result_tab->is_loading());

  // Its products are in the same file, and there is no other file.
  QCOMPARE(result_files(), std::vector<fs::path>{csv});
  const core::StoreState retried = store_state(long_store);
  QCOMPARE(std::string(core::to_text(retried.status)), std::string("done"));
  QVERIFY(retried.last_page > given_up.last_page);
  test::ExpectedHarvest both(store_->catalog());
  both.add_pages("tiny", {1}).add_pages("long", test::page_range(1, retried.last_page));
  const auto after = test::read_result(csv);
  QVERIFY(after == test::as_stored(both.products()));
  QVERIFY(after.size() > first.size());
  QCOMPARE(window.result_tab->failed_title(), QString("采集失败的店铺（0 家）"));
  QCOMPARE(window.result_tab->caption_text(), QString("共 %1 行 / 这里预览前 %2 行（导出不受限制）")
                                                  .arg(after.size())
                                                  .arg(std::min<size_t>(after.size(), 500)));
  QCOMPARE(fake->count(sg::gui::testing::FakeDialogs::Kind::Critical), 0);
}

QTEST_MAIN(MainWindowFlowTest)
#include "main_window_flow_test.moc"
