// The desktop program's entry: the themed application and its main window.
#include <QApplication>
#include <QMainWindow>

#include "core/base/config.h"
#include "gui/theme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString app_name = QString::fromUtf8(sg::core::APP_NAME.data(),
                                             static_cast<qsizetype>(sg::core::APP_NAME.size()));
  QApplication::setApplicationName(app_name);
  QApplication::setApplicationDisplayName(app_name);
  QApplication::setOrganizationName(QStringLiteral("storeglean"));
  sg::gui::apply_theme(app);

  QMainWindow window;
  window.setWindowTitle(app_name);
  window.setMinimumSize(sg::gui::WINDOW_MIN_W, sg::gui::WINDOW_MIN_H);
  window.resize(sg::gui::initial_window_size());
  window.show();
  return QApplication::exec();
}
