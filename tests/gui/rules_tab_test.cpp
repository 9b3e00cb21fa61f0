// The rules tab against real config.yaml files: what it shows, what a save
// writes (and keeps), the dirty mark, and the saves it refuses.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/config_loader.h"
#include "gui/qt_text.h"
#include "core/base/filters.h"
#include "gui/rules_tab.h"
#include "support/fake_dialogs.h"
#include "support/process_util.h"

using sg::gui::Answer;
using sg::gui::RulesTab;
using sg::gui::testing::FakeDialogs;
namespace core = sg::core;
namespace fs = std::filesystem;
using Kind = FakeDialogs::Kind;

using sg::test::read_file;
using sg::test::write_file;

namespace {

// Looks a value up by section and key and throws with the full name when the key is absent, so a
// failing test says which setting was lost. The result refers to the value that find points at, so
// callers keep the loaded data in a named variable while they use it.
const core::ConfigValue& at(const core::ConfigValue& data, const char* section, const char* key) {
  const core::ConfigValue* v = data.find(section)->find(key);
  if (!v) throw std::runtime_error(std::string("missing ") + section + "." + key);
  return *v;
}

// Every section and key of a file that uses none of the defaults.
const char* kFullConfig = R"(crawl:
  stores_file: mine.txt
  store_urls: [https://example.test/store/1]
  max_pages: 45
  delay: [1.5, 7.0]
  sort_type: price_asc
  zero_sold_pages: 4
  resume: false
  login_check: false
  export_every_store: false
  page_timeout: 60.0
output:
  out_csv: out/r_{stamp}.csv
  db_path: out/h.db
browser:
  port: 9333
  chrome_path: /opt/chrome
  user_data_dir: prof
  headless: true
  backend: raw
  nav_mode: click
anti_bot:
  on_block: wait
  block_wait: 30.0
  block_retry: 2
prefilter:
  enable_prefilter: false
  min_keep_rate: 0.02
  low_rate_pages: 3
  empty_pages: 5
rules:
  enable_min_price: false
  min_price_usd: 3.25
  exclude_free_shipping: false
  exclude_zero_sold: true
  category_blacklist:
    - 家居>灯具
    - 玩具
)";

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows for the
// slot of the same name without that ending, which then runs once per row.
class RulesTabTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test recognises init and cleanup by name and calls them around each test function and
  // around each data row, so no row sees the files or dialogs of the row before.
  void init();
  void cleanup();

  void round_trip_keeps_the_other_sections();
  void controls_clean_what_they_save_data();
  void controls_clean_what_they_save();
  void dirty_mark_follows_changes_data();
  void dirty_mark_follows_changes();
  void warning_bar_counts_and_cuts();
  void unreadable_file_is_never_overwritten_data();
  void unreadable_file_is_never_overwritten();
  void not_utf8_file_shows_the_defaults_under_a_bar();
  void failed_write_keeps_the_changes();
  void restore_defaults_asks_and_does_not_write();

 private:
  // Built anew from the current folder on each call; nothing exists at this path until a test
  // writes it. QTemporaryDir reports forward slashes, so make_preferred turns them into the
  // platform's own separators.
  fs::path config() const { return sg::gui::to_path(dir_->path()).make_preferred() / "config.yaml"; }
  // Replaced by each init. Destroying the previous QTemporaryDir deletes its folder and whatever
  // the test left in it.
  std::unique_ptr<QTemporaryDir> dir_;
  // Shared with scope_, so the test can queue answers and read back the recorded boxes while the
  // tab is using the same object.
  std::shared_ptr<FakeDialogs> fake_;
  std::unique_ptr<sg::gui::ScopedDialogs> scope_;
};

void RulesTabTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  fake_ = std::make_shared<FakeDialogs>();
  // Has to be in place before a tab opens its first box, because the tests count and answer boxes
  // through fake_.
  scope_ = std::make_unique<sg::gui::ScopedDialogs>(fake_);
  // The active rules are shared by the whole process and a save changes them. Without this reset,
  // the 12.5 saved by the round trip test could show up where a later test expects the default
  // 10.0.
  core::active_rules::reset_to_defaults();
}

void RulesTabTest::cleanup() {
  scope_.reset();
  core::active_rules::reset_to_defaults();
}

// Goes through load, a hand edit on disk, changes to all ten controls and a save, then judges the
// result from the file read afresh and not from the tab.
void RulesTabTest::round_trip_keeps_the_other_sections() {
  write_file(config(), kFullConfig);
  RulesTab tab(nullptr, config());
  QVERIFY(!tab.is_dirty());
  QVERIFY(!tab.warning_visible());

  // Every value of the file shows in its control.
  QVERIFY(!tab.enable_min_price->isChecked());
  QCOMPARE(tab.min_price_usd->value(), 3.25);
  QVERIFY(!tab.exclude_free_shipping->isChecked());
  QVERIFY(tab.exclude_zero_sold->isChecked());
  QCOMPARE(tab.category_blacklist->toPlainText(), QString("家居>灯具\n玩具"));
  QCOMPARE(tab.max_pages->value(), 45);
  QCOMPARE(tab.delay_min->value(), 1.5);
  QCOMPARE(tab.delay_max->value(), 7.0);
  QCOMPARE(tab.sort_type->currentData().toString(), QString("price_asc"));
  QCOMPARE(tab.sort_type->currentText(), QString("按价格从低到高"));
  QCOMPARE(tab.zero_sold_pages->value(), 4);

  // A hand edit made after the tab was filled survives the save.
  std::string text = read_file(config());
  // Both strings are ten characters long, so the replacement swaps the port and leaves the rest of
  // the text as it was.
  text.replace(text.find("port: 9333"), 10, "port: 9444");
  write_file(config(), text);
  // Taken after the hand edit, so the later comparison of untouched sections expects port 9444 and
  // not the 9333 the tab was opened with.
  const core::ConfigValue before = core::load_detailed(config()).data;

  tab.enable_min_price->setChecked(true);
  tab.min_price_usd->setValue(12.5);
  tab.exclude_free_shipping->setChecked(true);
  tab.exclude_zero_sold->setChecked(false);
  // Padding, an empty line and a trailing newline are put in on purpose: these lines must be saved
  // as exactly two entries.
  tab.category_blacklist->setPlainText("  汽车>配件  \n\n玩具\n");
  tab.max_pages->setValue(60);
  tab.delay_min->setValue(0.5);
  tab.delay_max->setValue(2.5);
  // The entry is found by its stored value, because the visible text is a translated label and the
  // position may change.
  tab.sort_type->setCurrentIndex(tab.sort_type->findData("none"));
  tab.zero_sold_pages->setValue(0);
  QVERIFY(tab.is_dirty());
  QSignalSpy status(&tab, &RulesTab::status_requested);
  tab.save_to_config();

  QVERIFY(!tab.is_dirty());
  QCOMPARE(fake_->count(Kind::Information), 1);
  QCOMPARE(fake_->last(Kind::Information)->title, QString("已保存"));
  QVERIFY(fake_->last(Kind::Information)->text.startsWith("配置已写入：" + sg::gui::qt_path(config())));
  QVERIFY(fake_->last(Kind::Information)->text.contains("（注意：程序写回会去掉文件里的中文注释，这是正常的。）"));
  QCOMPARE(status.last().at(0).toString(), QString("配置已保存"));

  // Loading without warnings shows that the save wrote nothing the loader itself would object to.
  const core::LoadResult after = core::load_detailed(config());
  QVERIFY2(after.warnings.empty(), after.warnings.empty() ? "" : after.warnings.front().c_str());
  const core::ConfigValue& d = after.data;
  QCOMPARE(at(d, "rules", "enable_min_price"), core::ConfigValue(true));
  QCOMPARE(at(d, "rules", "min_price_usd"), core::ConfigValue(12.5));
  QCOMPARE(at(d, "rules", "exclude_free_shipping"), core::ConfigValue(true));
  QCOMPARE(at(d, "rules", "exclude_zero_sold"), core::ConfigValue(false));
  QCOMPARE(at(d, "rules", "category_blacklist"), core::ConfigValue::list({"汽车>配件", "玩具"}));
  QCOMPARE(at(d, "crawl", "max_pages"), core::ConfigValue(60));
  QCOMPARE(at(d, "crawl", "delay"), core::ConfigValue::list({0.5, 2.5}));
  QCOMPARE(at(d, "crawl", "sort_type"), core::ConfigValue("none"));
  QCOMPARE(at(d, "crawl", "zero_sold_pages"), core::ConfigValue(0));
  // Everything the form does not show is as it was, the hand edit included.
  for (const char* section : {"output", "browser", "anti_bot", "prefilter"})
    QVERIFY2(*d.find(section) == *before.find(section), section);
  // The form edits four of the ten crawl keys, so this section can't be compared whole like the
  // ones above; the other six are checked one by one.
  for (const char* key : {"stores_file", "store_urls", "resume", "login_check", "export_every_store", "page_timeout"})
    QVERIFY2(at(d, "crawl", key) == at(before, "crawl", key), key);
  // The tab was filled while the port was 9333. Finding 9444 here shows that the save merges into
  // the file as it is now, not into a copy kept from opening.
  QCOMPARE(at(d, "browser", "port"), core::ConfigValue(9444));
  // Written without comments, and the rules are in force at once.
  QVERIFY(read_file(config()).find('#') == std::string::npos);
  QVERIFY(core::active_rules::enable_min_price());
  QCOMPARE(core::active_rules::min_price_usd(), 12.5);
  QVERIFY(!core::active_rules::exclude_zero_sold());
  QCOMPARE(*core::active_rules::category_blacklist(), (std::vector<std::string>{"汽车>配件", "玩具"}));

  // Reading it again finds nothing to warn about and nothing unsaved.
  tab.reload_from_config();
  QVERIFY(!tab.warning_visible());
  QVERIFY(!tab.is_dirty());
}

// Each row is a file with a single setting. The expected text is a repr, so the type counts as
// well as the value: a string has quotes and a decimal number has its point.
void RulesTabTest::controls_clean_what_they_save_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("section");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("saved");  // the value's repr() after a save

  // Four entries go in and three come out: the first loses its spaces, the blank one disappears,
  // and both copies of c stay in order.
  QTest::newRow("blacklist lines stripped, blanks dropped, repeats kept")
      << "rules:\n  category_blacklist: ['  a>b ', '   ', c, c]\n"
      << "rules"
      << "category_blacklist"
      << "['a>b', 'c', 'c']";
  QTest::newRow("empty blacklist turns the filter off") << "rules:\n  category_blacklist: []\n"
                                                        << "rules"
                                                        << "category_blacklist"
                                                        << "[]";
  QTest::newRow("delay saved smaller first") << "crawl:\n  delay: [6.0, 3.0]\n"
                                             << "crawl"
                                             << "delay"
                                             << "[3.0, 6.0]";
  // A single number is accepted in place of a pair. The whole number 4 fills both boxes and comes
  // back as two decimals.
  QTest::newRow("one delay is both ends") << "crawl:\n  delay: 4\n"
                                          << "crawl"
                                          << "delay"
                                          << "[4.0, 4.0]";
  // A limit of 20000 comes back as 9999, the highest the box holds, so merely opening and saving
  // changes such a file.
  QTest::newRow("page limit above the box") << "crawl:\n  max_pages: 20000\n"
                                            << "crawl"
                                            << "max_pages"
                                            << "9999";
  // The crawler harvests one page for any limit below 1.
  QTest::newRow("page limit 0 is one page") << "crawl:\n  max_pages: 0\n"
                                            << "crawl"
                                            << "max_pages"
                                            << "1";
  // A value with no entry in the list falls back to orders_desc, which is also what restoring the
  // defaults selects.
  QTest::newRow("unknown sort order") << "crawl:\n  sort_type: newest\n"
                                      << "crawl"
                                      << "sort_type"
                                      << "'orders_desc'";
  // The box holds two decimals, so 9.999 becomes 10.00 and is saved as 10.0.
  QTest::newRow("price rounded to cents") << "rules:\n  min_price_usd: 9.999\n"
                                          << "rules"
                                          << "min_price_usd"
                                          << "10.0";
}

// No control is touched between opening and saving, so any difference in the file comes from
// loading the value into the control and reading it back. It also shows that a save writes when
// nothing is marked as changed.
void RulesTabTest::controls_clean_what_they_save() {
  QFETCH(QString, file);
  QFETCH(QString, section);
  QFETCH(QString, key);
  QFETCH(QString, saved);
  write_file(config(), file.toStdString());
  RulesTab tab(nullptr, config());
  tab.save_to_config();
  // One information box means the save went through; otherwise the next lines would be reading the
  // file as the test wrote it.
  QCOMPARE(fake_->count(Kind::Information), 1);
  const core::ConfigValue data = core::load_detailed(config()).data;
  QCOMPARE(QString::fromStdString(at(data, section.toUtf8().constData(), key.toUtf8().constData()).repr()), saved);
}

// One row per control, and the row number picks the case in the switch. A new control needs a new
// case and a higher limit here.
void RulesTabTest::dirty_mark_follows_changes_data() {
  QTest::addColumn<int>("control");
  for (int i = 0; i < 10; ++i) QTest::newRow(QByteArray::number(i).constData()) << i;
}

// Each case must set something different from the value in kFullConfig, for instance 9 where the
// file has 4. Setting a Qt control to the value it already has emits no change signal, and the
// mark would stay off.
void RulesTabTest::dirty_mark_follows_changes() {
  QFETCH(int, control);
  write_file(config(), kFullConfig);
  RulesTab tab(nullptr, config());
  // Created after the tab, so signals sent while the form is being filled don't enter the counts
  // below.
  QSignalSpy dirty(&tab, &RulesTab::dirty_changed);
  QCOMPARE(tab.unsaved_text(), QString());
  switch (control) {
    case 0:
      tab.enable_min_price->toggle();
      break;
    case 1:
      tab.min_price_usd->setValue(99);
      break;
    case 2:
      tab.exclude_free_shipping->toggle();
      break;
    case 3:
      tab.exclude_zero_sold->toggle();
      break;
    case 4:
      tab.category_blacklist->appendPlainText("x");
      break;
    case 5:
      tab.max_pages->setValue(7);
      break;
    case 6:
      tab.delay_min->setValue(0.5);
      break;
    case 7:
      tab.delay_max->setValue(9);
      break;
    case 8:
      tab.sort_type->setCurrentIndex(0);
      break;
    case 9:
      tab.zero_sold_pages->setValue(9);
      break;
  }
  QVERIFY(tab.is_dirty());
  QCOMPARE(tab.unsaved_text(), QString("● 有未保存的修改"));
  // A second change is no new news.
  tab.max_pages->setValue(8);
  QCOMPARE(dirty.count(), 1);
  QCOMPARE(dirty.at(0).at(0).toBool(), true);
  // A reload drops the changes without asking and clears the mark.
  tab.reload_from_config();
  QVERIFY(!tab.is_dirty());
  QCOMPARE(dirty.count(), 2);
  QCOMPARE(dirty.at(1).at(0).toBool(), false);
  // Back to the file's 45, whichever control was changed, since the line above the count had set
  // 8.
  QCOMPARE(tab.max_pages->value(), 45);
  QCOMPARE(fake_->calls.size(), size_t(0));
}

// Ten unknown keys give a title that counts all ten, while the text stops after eight and sums up
// the rest: eight lines plus one tail line make nine, and the tail says 2.
void RulesTabTest::warning_bar_counts_and_cuts() {
  std::string file = "crawl:\n";
  for (int i = 0; i < 10; ++i) file += "  junk" + std::to_string(i) + ": 1\n";
  write_file(config(), file);
  RulesTab tab(nullptr, config());
  QVERIFY(tab.warning_visible());
  QCOMPARE(tab.warning_title(), QString("配置文件 config.yaml 有 10 处问题（已用默认值兜住，不影响运行）"));
  const QStringList lines = tab.warning_text().split('\n');
  QCOMPARE(lines.size(), 9);
  QCOMPARE(lines.first(), QString("· 未知配置项 crawl.junk0（已忽略）"));
  QCOMPARE(lines.last(), QString("…… 还有 2 条"));
  // Problems in the file alone don't count as unsaved changes.
  QVERIFY(!tab.is_dirty());
}

// The reason is just the start of the expected error text, as the test compares it with startsWith
// and leaves the rest open.
void RulesTabTest::unreadable_file_is_never_overwritten_data() {
  QTest::addColumn<QByteArray>("content");  // empty: a folder in the file's place
  QTest::addColumn<QString>("reason");
  // Saved as GBK by a text editor: not UTF-8.
  QTest::newRow("not UTF-8") << QByteArray(
                                    "crawl:\n  max_pages: 45\nrules:\n  category_blacklist: [\xc6\xfb\xb3\xb5]\n")
                             << "'utf-8' codec can't decode byte 0xc6";
  // An empty content tells the test to create a folder at the path, so a row for an empty file
  // can't be added without another marker.
  QTest::newRow("a folder") << QByteArray() << "Is a directory";
}

// A save must refuse when the file can't be read, because the settings the form doesn't show would
// be lost. Both rows expect a warning box, an untouched path and a form that keeps its edit.
void RulesTabTest::unreadable_file_is_never_overwritten() {
  QFETCH(QByteArray, content);
  QFETCH(QString, reason);
  if (content.isEmpty()) fs::create_directory(config());
  else write_file(config(), content.toStdString());
  RulesTab tab(nullptr, config());
  // The first row's file asks for 45, yet 30 is shown: none of an undecodable file is used.
  QCOMPARE(tab.max_pages->value(), 30);  // the defaults are shown

  // Gives the form an edit to lose, and a price that differs from the active 10.0 checked at the
  // end.
  tab.min_price_usd->setValue(55);
  QSignalSpy status(&tab, &RulesTab::status_requested);
  tab.save_to_config();
  QCOMPARE(fake_->count(Kind::Warning), 1);
  const auto* box = fake_->last(Kind::Warning);
  QCOMPARE(box->title, QString("保存失败"));
  QVERIFY2(
      box->text.startsWith("config.yaml 读不出来（" + reason) && box->text.endsWith("），这次没有写入，改动还在。"),
      qPrintable(box->text));
  QCOMPARE(fake_->count(Kind::Information), 0);
  if (content.isEmpty()) QVERIFY(fs::is_directory(config()));
  else QCOMPARE(QByteArray::fromStdString(read_file(config())), content);
  QVERIFY(tab.is_dirty());
  QCOMPARE(tab.min_price_usd->value(), 55.0);
  // Still the default set by init: a refused save must not put the 55 into force either.
  QCOMPARE(core::active_rules::min_price_usd(), 10.0);
  QCOMPARE(status.last().at(0).toString(), QString("保存失败"));
}

// A file that can't be decoded gets a fixed title and text, unlike the counted list shown for a
// file that loads with problems.
void RulesTabTest::not_utf8_file_shows_the_defaults_under_a_bar() {
  write_file(config(), "rules:\n  category_blacklist: [\xc6\xfb]\n");
  RulesTab tab(nullptr, config());
  QCOMPARE(tab.warning_title(), QString("读不到配置文件"));
  QCOMPARE(
      tab.warning_text(),
      QString(
          "没能加载 config_loader / config.yaml，界面显示的是代码默认值。保存功能暂不可用，请先确认项目文件完整。"));
  QVERIFY(!tab.is_dirty());
}

void RulesTabTest::failed_write_keeps_the_changes() {
  // A regular file where the file's folder should be: nothing can be written.
  write_file(config(), "x");
  // The path goes through config(), which is now a regular file, so it can't be opened or created
  // on any platform and needs no change of permissions.
  const fs::path unwritable = config() / "config.yaml";
  RulesTab tab(nullptr, unwritable);
  // This rule is on by default, so unchecking it is a real change and its effect on the active
  // rules can be told apart below.
  tab.exclude_zero_sold->setChecked(false);
  tab.save_to_config();
  // A failed write is reported as critical, while a file that can't be read gives a warning.
  QCOMPARE(fake_->count(Kind::Critical), 1);
  QCOMPARE(fake_->last(Kind::Critical)->title, QString("保存失败"));
  QVERIFY(fake_->last(Kind::Critical)->text.startsWith("写回 config.yaml 时出错："));
  QVERIFY(fake_->last(Kind::Critical)->text.endsWith("\n\n请检查 config.yaml 是否正被记事本占用、或是否设成了只读。"));
  QVERIFY(tab.is_dirty());
  // Still on although the box is unchecked: the rules come into force after a successful write,
  // not before it.
  QVERIFY(core::active_rules::exclude_zero_sold());
}

void RulesTabTest::restore_defaults_asks_and_does_not_write() {
  write_file(config(), kFullConfig);
  RulesTab tab(nullptr, config());
  // Answers are used in order, so the first restore_defaults call is refused and the second
  // accepted.
  fake_->answers = {Answer::No, Answer::Yes};
  tab.restore_defaults();
  QVERIFY(!tab.is_dirty());
  // After No, the form still shows the file's 45 and not the default 30.
  QCOMPARE(tab.max_pages->value(), 45);

  QSignalSpy status(&tab, &RulesTab::status_requested);
  tab.restore_defaults();
  QCOMPARE(fake_->last(Kind::Question)->title, QString("恢复默认"));
  // The defaults count as unsaved changes because they are in the form but not yet in the file.
  QVERIFY(tab.is_dirty());
  QCOMPARE(tab.max_pages->value(), 30);
  QVERIFY(tab.enable_min_price->isChecked());
  // The default blacklist has five lines, against two in kFullConfig.
  QCOMPARE(tab.category_blacklist->toPlainText().split('\n').size(), 5);
  QCOMPARE(tab.sort_type->currentData().toString(), QString("orders_desc"));
  QCOMPARE(status.last().at(0).toString(), QString("已填入默认值，点「保存」才会真正写入"));
  // The file is still identical to what was written at the start, so restoring touches the form
  // alone until the user saves.
  QCOMPARE(read_file(config()), std::string(kFullConfig));
}

// Supplies main with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(RulesTabTest)
#include "rules_tab_test.moc"
