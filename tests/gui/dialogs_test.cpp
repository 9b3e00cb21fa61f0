// The dialog seam: the real Qt boxes answer as the seam promises, and an
// installed stand-in takes every call until its scope ends.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "gui/dialogs.h"
#include "support/fake_dialogs.h"

using sg::gui::Answer;
using sg::gui::testing::FakeDialogs;

namespace {

// Presses `key` in the message box that is about to open.
void answer_next_box_with(Qt::Key key, QString* seen_text = nullptr) {
  // A modal box blocks its caller, so the key press has to be queued beforehand; the zero timer
  // fires once the box's own event loop runs. The captures are copies because this function has
  // returned by then, and seen_text must outlive the box.
  QTimer::singleShot(0, [key, seen_text] {
    // A failed check in here leaves only the lambda, not the test slot that opened the box.
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    if (seen_text) *seen_text = box->text();
    QTest::keyClick(box, key);
  });
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void real_question_box_answers_data();
  void real_question_box_answers();
  void installed_stand_in_takes_the_calls();
};

void DialogsTest::real_question_box_answers_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<Answer>("expected");
  QTest::newRow("Yes") << int(Qt::Key_Y) << Answer::Yes;
  QTest::newRow("No") << int(Qt::Key_N) << Answer::No;
  // Dismissing the box counts as No, so closing it never agrees to anything.
  QTest::newRow("closed with Escape") << int(Qt::Key_Escape) << Answer::No;
}

void DialogsTest::real_question_box_answers() {
  QFETCH(int, key);
  QFETCH(Answer, expected);
  QString shown;
  // Has to come before question(), which does not return until the box is answered.
  answer_next_box_with(static_cast<Qt::Key>(key), &shown);
  const Answer answer = sg::gui::dialogs().question(nullptr, "清空链接", "确定清空上面所有店铺链接吗？");
  QCOMPARE(answer, expected);
  QCOMPARE(shown, QString("确定清空上面所有店铺链接吗？"));
}

void DialogsTest::installed_stand_in_takes_the_calls() {
  auto fake = std::make_shared<FakeDialogs>();
  // One answer and one path are queued for two calls each: the second question falls back to No
  // and the second save_file to an empty path.
  fake->answers = {Answer::Yes};
  fake->chosen_paths = {"/tmp/copy.csv"};
  {
    sg::gui::ScopedDialogs scope(fake);
    sg::gui::dialogs().warning(nullptr, "启动失败", "后台采集线程没能创建起来。");
    QCOMPARE(sg::gui::dialogs().question(nullptr, "恢复默认", "?"), Answer::Yes);
    QCOMPARE(sg::gui::dialogs().question(nullptr, "恢复默认", "?"), Answer::No);
    QCOMPARE(sg::gui::dialogs().save_file(nullptr, "结果文件另存为", "/tmp/a.csv", "CSV 文件 (*.csv)"),
             QString("/tmp/copy.csv"));
    QCOMPARE(sg::gui::dialogs().save_file(nullptr, "结果文件另存为", "/tmp/a.csv", "CSV 文件 (*.csv)"),
             QString());  // cancelled
  }
  QCOMPARE(fake->count(FakeDialogs::Kind::Question), 2);
  QCOMPARE(fake->last(FakeDialogs::Kind::Warning)->title, QString("启动失败"));
  QCOMPARE(fake->last(FakeDialogs::Kind::SaveFile)->filter, QString("CSV 文件 (*.csv)"));
  // The scope put the real dialogs back.
  QVERIFY(dynamic_cast<sg::gui::QtDialogs*>(&sg::gui::dialogs()));
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
