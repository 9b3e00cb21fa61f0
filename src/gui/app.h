// The desktop program's application object and its last line of defence.
//
// create_app gives the one application of the process, themed and named.
// Exceptions that escape an event handler are caught by the application's
// notify(), logged with their description and written to standard error; the
// event loop goes on. An exception that escapes everything else reaches the
// terminate handler installed by install_exception_hook, which logs it the
// same way before the previous handler ends the process. Nothing here ever
// shows a dialog.
#ifndef SG_GUI_APP_H_
#define SG_GUI_APP_H_

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QString>

class QWidget;

namespace sg::gui {

// The application's style sheet (the theme's, under the name the shell uses).
const QString& light_style_sheet();

// A component the program cannot run without is missing (start-up ends with
// exit code 1 instead of 2).
class MissingComponentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The QApplication of this program: exceptions escaping an event handler go
// to excepthook and never out of the event loop.
class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The process's application: the existing one, else a new Application from
// argc/argv (which must outlive it). Theme applied, Qt's own texts in
// Chinese (translations.h), application and display name APP_NAME,
// organisation "storeglean", icons in menus not hidden.
QApplication* create_app(int& argc, char** argv);

// "{type}: {message}", one line per nested exception, outermost first.
std::string describe_exception(const std::exception_ptr& error);
// The type's readable name ("std::runtime_error").
std::string exception_type_name(const std::exception_ptr& error);

// Logs "未捕获异常：\n{description}" at error level (logger "gui.app") and
// writes the description to standard error (a failed write is ignored).
void excepthook(const std::exception_ptr& error);

// Makes the terminate handler log the exception in flight through excepthook
// before handing over to the handler it replaces, which is returned (so that
// a caller can put it back).
std::terminate_handler install_exception_hook();

// create_app, install_exception_hook, the window from the factory shown, and
// the event loop; its result.
int run_app(const std::function<QWidget*()>& window_factory, int& argc, char** argv);

}  // namespace sg::gui

#endif  // SG_GUI_APP_H_
