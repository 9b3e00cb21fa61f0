/*
 * Creates and runs the Qt application and gives escaped exceptions one common exit.
 * Application::notify catches what event handlers throw, and on_terminate handles what nothing
 * else caught; both pass it to excepthook, which logs and prints the text built by
 * describe_exception. run_app ties the steps together in the order they need.
 */
#include "gui/app.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <QStyleFactory>
#include <QWidget>

#include "core/base/config.h"
#include "core/base/logging.h"
#include "gui/qt_text.h"
#include "gui/theme.h"
#include "gui/translations.h"

namespace sg::gui {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("gui.app");
  return instance;
}

std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  // There may be no exception at all, for instance when std::terminate is called directly; then
  // nothing is logged.
  if (std::exception_ptr error = std::current_exception()) excepthook(error);
  if (previous_terminate && previous_terminate != &on_terminate) previous_terminate();
  std::abort();
}

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free as the deleter. "St13runtime_error"
  // becomes "std::runtime_error"; a name it can't decode is returned as it is.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : name;
}

void describe_into(const std::exception_ptr& error, std::string& out) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    out += demangle(typeid(e).name()) + ": " + e.what();
    try {
      // Does nothing unless e carries a nested exception; otherwise it throws that one, and the
      // catch below appends it on a new line by recursion.
      std::rethrow_if_nested(e);
    } catch (...) {
      out += "\n";
      describe_into(std::current_exception(), out);
    }
  } catch (...) {
    out += exception_type_name(error);
  }
}

}  // namespace

const QString& light_style_sheet() { return stylesheet(); }

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    excepthook(std::current_exception());
    return false;
  }
}

QApplication* create_app(int& argc, char** argv) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) app = new Application(argc, argv);
  // Checked before apply_theme, so a missing style ends start-up with a clear error.
  if (!QStyleFactory::keys().contains("Fusion", Qt::CaseInsensitive))
    throw MissingComponentError("Qt 的 Fusion 界面风格不可用");
  apply_theme(*app);
  install_qt_translation(*app);
  const QString name = qt(core::APP_NAME);
  QApplication::setApplicationName(name);
  QApplication::setApplicationDisplayName(name);
  QApplication::setOrganizationName("storeglean");
  QApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
  return app;
}

// The error must not be null, since rethrowing a null pointer is undefined. A thrown int has no
// std::exception base, so its name comes from the C++ runtime, which knows it only inside the
// handler.
std::string exception_type_name(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangle(typeid(e).name());
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : "unknown exception";
  }
}

std::string describe_exception(const std::exception_ptr& error) {
  std::string out;
  if (error) describe_into(error, out);
  return out;
}

void excepthook(const std::exception_ptr& error) {
  const std::string text = describe_exception(error);
  // A logger that throws must not keep the text from reaching standard error.
  try {
    logger()->error("未捕获异常：\n{}", text);
  } catch (...) {}
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

std::terminate_handler install_exception_hook() {
  std::terminate_handler before = std::set_terminate(&on_terminate);
  // On a second call the handler replaced is on_terminate itself; storing it would lose the real
  // previous handler.
  if (before != &on_terminate) previous_terminate = before;
  return before;
}

int run_app(const std::function<QWidget*()>& window_factory, int& argc, char** argv) {
  QApplication* app = create_app(argc, argv);
  install_exception_hook();
  // Widgets need the application to exist, so the factory runs after create_app. The window is
  // destroyed when this function returns, after the event loop has ended.
  std::unique_ptr<QWidget> window(window_factory ? window_factory() : nullptr);
  if (window) window->show();
  return app->exec();
}

}  // namespace sg::gui
