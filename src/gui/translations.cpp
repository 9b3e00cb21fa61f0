#include "gui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibraryInfo>
#include <QTranslator>

namespace sg::gui {
namespace {

// Marks the translators installed here, so that a second call replaces them.
constexpr const char* kInstalledName = "sg-qt-translation";

// The standard buttons' texts where Qt's translation is missing. Qt asks
// for them in the context "QPlatformTheme".
class ButtonTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override {
    if (qstrcmp(context, "QPlatformTheme") != 0 || !source) return QString();
    // As Qt's own translation has them, mnemonics included, so that a box
    // looks and answers the keyboard alike wherever the program runs.
    static const QHash<QByteArray, QString> texts = {
        {"OK", QStringLiteral("确定")},
        {"Cancel", QStringLiteral("取消")},
        {"&Yes", QStringLiteral("是(&Y)")},
        {"&No", QStringLiteral("否(&N)")},
        {"Yes to &All", QStringLiteral("全是(&A)")},
        {"N&o to All", QStringLiteral("全否(&O)")},
        {"Save", QStringLiteral("保存")},
        {"Save All", QStringLiteral("全部保存")},
        {"Open", QStringLiteral("打开")},
        {"Close", QStringLiteral("关闭")},
        {"Discard", QStringLiteral("丢弃")},
        {"Apply", QStringLiteral("应用")},
        {"Reset", QStringLiteral("重置")},
        {"Restore Defaults", QStringLiteral("恢复默认值")},
        {"Help", QStringLiteral("帮助")},
        {"Abort", QStringLiteral("中止")},
        {"Retry", QStringLiteral("重试")},
        {"Ignore", QStringLiteral("忽略")},
    };
    return texts.value(QByteArray(source));
  }
  bool isEmpty() const override { return false; }
};

void remove_installed(QCoreApplication& app) {
  for (QTranslator* old :
       app.findChildren<QTranslator*>(QString::fromLatin1(kInstalledName), Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(old);
    delete old;
  }
}

}  // namespace

QStringList translation_dirs() {
  return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QString install_qt_translation(QCoreApplication& app, const QStringList& dirs) {
  remove_installed(app);
  for (const QString& dir : dirs) {
    auto* qt = new QTranslator(&app);
    if (qt->load(QString::fromLatin1(QT_TRANSLATION), dir)) {
      qt->setObjectName(QString::fromLatin1(kInstalledName));
      QCoreApplication::installTranslator(qt);
      return qt->filePath();
    }
    delete qt;
  }
  auto* buttons = new ButtonTexts(&app);
  buttons->setObjectName(QString::fromLatin1(kInstalledName));
  QCoreApplication::installTranslator(buttons);
  return QString();
}

}  // namespace sg::gui
