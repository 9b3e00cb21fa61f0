// Qt's own texts (standard buttons, file dialogs) in Chinese, whatever the
// system's language: the program's own texts are Chinese, and a box that says
// 「是」 beside a button "Yes" reads as a fault.
//
// Qt's translation qtbase_zh_CN.qm is looked for first in a "translations"
// folder beside the program (where a packaged program carries it), then in
// Qt's own translations folder. Where neither has it, the standard buttons
// still get their Chinese texts from a small built-in table.
#ifndef SG_GUI_TRANSLATIONS_H_
#define SG_GUI_TRANSLATIONS_H_

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace sg::gui {

// The base name of Qt's own Chinese translation.
inline constexpr const char* QT_TRANSLATION = "qtbase_zh_CN";

// Where the translation is looked for, in order: "translations" beside the
// program, then Qt's translations folder.
QStringList translation_dirs();

// Installs Qt's Chinese translation on the application from the first of
// `dirs` that holds it and returns the file loaded; with none found, installs
// the built-in texts of the standard buttons and returns the empty text.
// Calling it again replaces what an earlier call installed.
QString install_qt_translation(QCoreApplication& app, const QStringList& dirs = translation_dirs());

}  // namespace sg::gui

#endif  // SG_GUI_TRANSLATIONS_H_
