// Qt's own texts in Chinese: the buttons of real message boxes, with Qt's
// translation found beside the program, in Qt's translations folder, or
// nowhere (the built-in texts of the standard buttons).
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "gui/dialogs.h"
#include "gui/translations.h"

namespace {

// Where Debian's qt6-translations-l10n puts Qt's own translation.
QString qt_file() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm"; }

}  // namespace

class TranslationsTest : public QObject {
  Q_OBJECT

 private slots:
  void standard_buttons_are_chinese_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("beside the program") << "beside";
    QTest::newRow("Qt's translations folder") << "qt";
    QTest::newRow("none found") << "none";
  }
  void standard_buttons_are_chinese() {
    QFETCH(QString, where);
    if (where != "none" && !QFile::exists(qt_file())) QSKIP("qt6-translations-l10n is not installed");
    QTemporaryDir beside, empty;
    if (where == "beside") QVERIFY(QFile::copy(qt_file(), beside.filePath("qtbase_zh_CN.qm")));
    const QStringList dirs =
        where == "none" ? QStringList{empty.path()} : QStringList{beside.path(), QFileInfo(qt_file()).path()};
    const QString loaded = sg::gui::install_qt_translation(*qApp, dirs);
    if (where == "beside") QCOMPARE(QFileInfo(loaded).path(), beside.path());
    if (where == "qt") QCOMPARE(loaded, qt_file());
    if (where == "none") QCOMPARE(loaded, QString());

    // The question box of the desktop's close question, for real.
    QStringList texts;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      texts << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
      QTest::keyClick(box, Qt::Key_N);  // the mnemonic still answers
    });
    const sg::gui::Answer answer = sg::gui::dialogs().question(
        nullptr, "规则还没保存",
        "「规则」页有改动还没点保存，关闭后会丢掉。\n\n要现在关闭吗？（点「否」可以回去保存）");
    QCOMPARE(texts, QStringList({"是(&Y)", "否(&N)"}));
    QCOMPARE(answer, sg::gui::Answer::No);

    QDialogButtonBox ok_cancel(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(ok_cancel.button(QDialogButtonBox::Ok)->text(), QString("确定"));
    QCOMPARE(ok_cancel.button(QDialogButtonBox::Cancel)->text(), QString("取消"));
  }

  // The program looks beside itself first, then in Qt's folder.
  void looks_beside_the_program_first() {
    const QStringList dirs = sg::gui::translation_dirs();
    QCOMPARE(dirs.size(), 2);
    QCOMPARE(dirs[0], QDir(QCoreApplication::applicationDirPath()).filePath("translations"));
    QCOMPARE(dirs[1], QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (QFile::exists(qt_file())) QCOMPARE(sg::gui::install_qt_translation(*qApp), qt_file());
  }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
