// The desktop program's start: the application, the exception hook, the
// main window and the event loop; and what happens when starting fails.
//
// A start-up failure is written to "启动失败.log" in the application folder
// (replacing an earlier one), shown in a message box without parent, and
// ends the process with exit code 1 (a needed component is missing) or 2
// (anything else). When the event loop ran, its result is the exit code.
#ifndef SG_GUI_STARTUP_H_
#define SG_GUI_STARTUP_H_

#include <exception>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QString>

namespace sg::gui {

inline constexpr const char8_t* STARTUP_FAILURE_LOG = u8"启动失败.log";

// The application (create_app), named and with icons in menus.
QApplication* build_application(int& argc, char** argv);
// install_exception_hook; false when that failed (start-up goes on).
bool install_global_exception_hook();

struct FatalReport {
  std::optional<std::filesystem::path> log_path;  // when the log was written
  QString body;                                   // the message box's text
};

// The start-up failure report: the description of `error` written to
// "启动失败.log" in `app_dir` (the application folder when not given), then
// a critical box titled `title`: the hint, an empty line, "{type}: {message}",
// and "\n\n完整信息已写入：\n{log_path}" when the log was written. When no box
// can be shown, the description goes to standard output.
FatalReport report_fatal(const std::exception_ptr& error, const QString& title, const QString& hint,
                         std::optional<std::filesystem::path> app_dir = std::nullopt);

}  // namespace sg::gui

#endif  // SG_GUI_STARTUP_H_
