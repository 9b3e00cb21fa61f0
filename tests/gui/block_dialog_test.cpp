// The block dialog and its forced alert, driven through the real widgets.
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "gui/alert.h"
#include "gui/block_dialog.h"
#include "gui/theme.h"

using sg::gui::BlockDialog;
using sg::gui::ForcedAlert;

class BlockDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the other slots; QTEST_MAIN has already created the application that qApp
  // points to.
  void initTestCase() { sg::gui::apply_theme(*qApp); }
  void shows_texts_and_starts_the_alert_data();
  void shows_texts_and_starts_the_alert();
  void repeated_notice_keeps_the_waiting_time();
  void buttons_answer_and_end_the_reminders_data();
  void buttons_answer_and_end_the_reminders();
  void hiding_without_an_answer_ends_the_reminders_data();
  void hiding_without_an_answer_ends_the_reminders();
  void restores_a_minimised_main_window();
  void wait_text_data();
  void wait_text();
  void alert_skips_ticks_while_looked_at();
  void alert_interval_and_lost_widget();
};

void BlockDialogTest::shows_texts_and_starts_the_alert_data() {
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("reason_shown");
  QTest::addColumn<QString>("url_shown");
  // The spaces around the reason must be gone on screen, and the address gets its caption in
  // front.
  QTest::newRow("reason and store") << "  滑块验证  "
                                    << "https://127.0.0.1/store/1"
                                    << "滑块验证"
                                    << "当前店铺：https://127.0.0.1/store/1";
  // A reason of blanks counts as none and gives way to the general sentence. Without an address
  // the label stays empty, caption included.
  QTest::newRow("blank reason, no store") << "   "
                                          << ""
                                          << "站点要求人工验证，采集已暂停等待。"
                                          << "";
}

void BlockDialogTest::shows_texts_and_starts_the_alert() {
  QFETCH(QString, reason);
  QFETCH(QString, url);
  QFETCH(QString, reason_shown);
  QFETCH(QString, url_shown);

  BlockDialog dialog;
  QVERIFY(!dialog.isVisible());
  dialog.show_block(reason, url);

  QCOMPARE(dialog.windowTitle(), QString("需要你手动完成一次验证"));
  QCOMPARE(dialog.reason_label()->text(), reason_shown);
  QCOMPARE(dialog.url_label()->text(), url_shown);
  // No event loop runs between show_block and this check, so the text must be set by the call
  // itself and not by the first timer tick.
  QCOMPARE(dialog.wait_label()->text(), QString("已等待 00:00 —— 验证通过后会自动继续"));
  QCOMPARE(dialog.ok_button()->text(), QString("我已完成验证"));
  QCOMPARE(dialog.skip_button()->text(), QString("放弃等待（跳过本店）"));
  // The first reminder is what shows the dialog, on top and not modal.
  QVERIFY(dialog.isVisible());
  QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // A modal dialog would block the application's other windows while the person is busy in the
  // browser.
  QVERIFY(!dialog.isModal());
  QVERIFY(dialog.alert()->is_running());
  QCOMPARE(dialog.alert()->alert_count(), 1);
}

void BlockDialogTest::repeated_notice_keeps_the_waiting_time() {
  BlockDialog dialog;
  dialog.show_block("滑块验证", "https://127.0.0.1/store/1");
  // Waits for a real second to pass. Only once the label has left 00:00 can the check after the
  // second notice tell a kept waiting time from a restarted one.
  QTRY_COMPARE_WITH_TIMEOUT(dialog.wait_label()->text(), QString("已等待 00:01 —— 验证通过后会自动继续"), 5000);

  dialog.show_block("登录验证", "https://127.0.0.1/store/2");
  QCOMPARE(dialog.reason_label()->text(), QString("登录验证"));
  QCOMPARE(dialog.url_label()->text(), QString("当前店铺：https://127.0.0.1/store/2"));
  // Compared with 00:00 and not with 00:01, because the clock may have moved on since.
  QVERIFY(dialog.wait_label()->text() != QString("已等待 00:00 —— 验证通过后会自动继续"));
  QCOMPARE(dialog.alert()->alert_count(), 2);  // one more immediate reminder
}

void BlockDialogTest::buttons_answer_and_end_the_reminders_data() {
  QTest::addColumn<bool>("confirm");
  QTest::newRow("我已完成验证") << true;
  QTest::newRow("放弃等待（跳过本店）") << false;
}

void BlockDialogTest::buttons_answer_and_end_the_reminders() {
  QFETCH(bool, confirm);
  BlockDialog dialog;
  // Both signals are watched in both rows, so each row also proves that the other button's signal
  // stayed silent.
  QSignalSpy confirmed(&dialog, &BlockDialog::user_confirmed);
  QSignalSpy skipped(&dialog, &BlockDialog::user_skipped);
  dialog.show_block("滑块验证", "https://127.0.0.1/store/1");

  // The click is delivered before mouseClick returns, so the checks below need no waiting.
  QTest::mouseClick(confirm ? dialog.ok_button() : dialog.skip_button(), Qt::LeftButton);

  QCOMPARE(confirmed.count(), confirm ? 1 : 0);
  QCOMPARE(skipped.count(), confirm ? 0 : 1);
  QVERIFY(!dialog.isVisible());
  QVERIFY(!dialog.alert()->is_running());
  QVERIFY(!dialog.is_waiting());
  // An empty label marks that nobody is waiting; 00:00 would read as a wait that has just begun.
  QCOMPARE(dialog.wait_label()->text(), QString());

  // Reused for the next block: the waiting time starts afresh.
  dialog.show_block("滑块验证", QString());
  QVERIFY(dialog.isVisible());
  QCOMPARE(dialog.wait_label()->text(), QString("已等待 00:00 —— 验证通过后会自动继续"));
}

void BlockDialogTest::hiding_without_an_answer_ends_the_reminders_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("hidden by the tab") << "hide";
  QTest::newRow("title bar close") << "close";
  QTest::newRow("Escape") << "escape";
}

// However the dialog disappears, the alert has to stop with it, or it would go on reminding about
// a dialog the person has put away.
void BlockDialogTest::hiding_without_an_answer_ends_the_reminders() {
  QFETCH(QString, how);
  BlockDialog dialog;
  QSignalSpy confirmed(&dialog, &BlockDialog::user_confirmed);
  QSignalSpy skipped(&dialog, &BlockDialog::user_skipped);
  dialog.show_block("滑块验证", "https://127.0.0.1/store/1");

  // A plain hide() sends no close event, so clean-up tied to closing alone would fail this row.
  if (how == "hide") dialog.hide();
  if (how == "close") dialog.close();
  if (how == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);

  QVERIFY(!dialog.isVisible());
  QVERIFY(!dialog.alert()->is_running());
  QCOMPARE(dialog.wait_label()->text(), QString());
  // Putting the dialog away is neither a confirmation nor a skip. Counts can't be negative, so a
  // sum of zero means that both are zero.
  QCOMPARE(confirmed.count() + skipped.count(), 0);
}

void BlockDialogTest::restores_a_minimised_main_window() {
  QMainWindow window;
  window.showMinimized();
  // Makes sure the window really is minimised first; otherwise the check after show_block would
  // pass without proving anything.
  QVERIFY(window.isMinimized());
  // The window is the dialog's parent: that is the dialog's link to the window it must restore,
  // and it also deletes the dialog at the end of the test.
  auto* dialog = new BlockDialog(&window);
  dialog->show_block("滑块验证", QString());
  QVERIFY(!window.isMinimized());
  QVERIFY(window.isVisible());
  QVERIFY(dialog->isVisible());
}

void BlockDialogTest::wait_text_data() {
  QTest::addColumn<qint64>("seconds");
  QTest::addColumn<QString>("shown");
  QTest::newRow("start") << qint64(0) << "已等待 00:00 —— 验证通过后会自动继续";
  // 62 * 60 + 5 is 3725 seconds, shown as 62:05: minutes run past 59 and no hours appear.
  QTest::newRow("62 min 5 s") << qint64(62 * 60 + 5) << "已等待 62:05 —— 验证通过后会自动继续";
  QTest::newRow("minutes not capped") << qint64(75 * 60) << "已等待 75:00 —— 验证通过后会自动继续";
  // Negative seconds are held at zero, so the label never shows a minus sign.
  QTest::newRow("clock went back") << qint64(-3) << "已等待 00:00 —— 验证通过后会自动继续";
}

void BlockDialogTest::wait_text() {
  QFETCH(qint64, seconds);
  QFETCH(QString, shown);
  // wait_text is static and depends only on its argument, so long waits can be checked without a
  // dialog or a timer.
  QCOMPARE(BlockDialog::wait_text(seconds), shown);
}

void BlockDialogTest::alert_skips_ticks_while_looked_at() {
  QWidget target;
  QWidget browser;  // stands for the window the person switches to
  ForcedAlert alert(&target);
  // The target was never shown by the test; start() itself brings it up and counts as the first
  // reminder.
  alert.start();
  // The window system grants activation with a delay, hence the polling here and further down.
  QTRY_VERIFY(target.isActiveWindow());
  QCOMPARE(alert.alert_count(), 1);

  alert.remind();  // the person is looking at it: no beep, no count
  QCOMPARE(alert.alert_count(), 1);
  QVERIFY(alert.is_running());

  browser.show();
  browser.activateWindow();
  // The target must have lost the focus before the next reminder, or that one would be skipped too
  // and the count would stay at 1.
  QTRY_VERIFY(!target.isActiveWindow());
  alert.remind();
  QCOMPARE(alert.alert_count(), 2);
  QTRY_VERIFY(target.isActiveWindow());  // brought back to the front

  alert.stop();
  // A second stop must be harmless, as an alert may be ended from more than one place.
  alert.stop();
  QVERIFY(!alert.is_running());
}

void BlockDialogTest::alert_interval_and_lost_widget() {
  auto* target = new QWidget;
  // Asks for 200 ms, which is below the shortest interval allowed, and gets 1000 ms.
  ForcedAlert alert(target, 200);
  QCOMPARE(alert.interval_ms(), 1000);
  QCOMPARE(alert.describe(), QString("ForcedAlert(interval_ms=1000, count=0, running=false)"));
  alert.start();
  QVERIFY(alert.is_running());
  // The widget goes while the alert is still running. The next reminder has to notice this, stop
  // the alert and leave the count at the 1 from start().
  delete target;
  alert.remind();
  QVERIFY(!alert.is_running());
  QCOMPARE(alert.alert_count(), 1);
}

QTEST_MAIN(BlockDialogTest)
#include "block_dialog_test.moc"
