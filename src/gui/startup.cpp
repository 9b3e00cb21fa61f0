/*
 * Starts the Qt application for the desktop program and reports a failed start. A failure is
 * turned into text once, saved to a log, then shown in a box, and each step survives the failure
 * of the one before it.
 */
#include "gui/startup.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "core/base/config.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"

namespace sg::gui {
namespace fs = std::filesystem;
namespace {

// Rethrowing is the way to reach the object behind an exception_ptr; one not derived from
// std::exception carries no readable message and gives an empty string.
std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

QApplication* build_application(int& argc, char** argv) { return create_app(argc, argv); }

bool install_global_exception_hook() {
  try {
    install_exception_hook();
    return true;
  } catch (...) {
    return false;
  }
}

FatalReport report_fatal(const std::exception_ptr& error, const QString& title, const QString& hint,
                         std::optional<fs::path> app_dir) {
  const std::string trace = describe_exception(error);
  FatalReport report;
  try {
    const fs::path file = app_dir.value_or(core::project_root()) / fs::path(STARTUP_FAILURE_LOG);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << trace << "\n";
    // Closing flushes the buffer, so a failed write, such as on a full disk, shows in the stream
    // state before the path is reported.
    out.close();
    if (out) report.log_path = fs::absolute(file);
  } catch (...) {
    // No log, then; the box still tells what happened.
  }
  report.body = hint + "\n\n" + qt(exception_type_name(error)) + ": " + qt(message_of(error));
  if (report.log_path) report.body += "\n\n完整信息已写入：\n" + qt_path(*report.log_path);
  try {
    // QApplication keeps references to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "QuarrixV4.8";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    dialogs().critical(nullptr, title, report.body);
  } catch (...) {
    std::fprintf(stdout, "%s\n", trace.c_str());
    std::fflush(stdout);
  }
  return report;
}

}  // namespace sg::gui
