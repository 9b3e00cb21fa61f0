// The desktop program's entry: the application, the exception hook, the
// theme, the main window and the event loop, whose result is the exit code.
// A failure while starting is reported (see startup.h) and ends the process
// with 1 when a needed component is missing, else 2.
#include <exception>
#include <memory>

#include "gui/app.h"
#include "gui/main_window.h"
#include "gui/startup.h"

namespace {

struct Failure {
  const char* title;
  const char* hint;
  int exit_code;
};

constexpr Failure kMissingComponent = {
    "程序没能启动",
    "缺少运行所必需的模块。\n如果你用的是打包版，请把整个文件夹完整拷贝（不要只拷 exe）；\n"
    "如果是源码运行，请先双击 0_一键安装.bat 安装依赖。",
    1};
constexpr Failure kOtherFailure = {"程序启动时出错", "请把 启动失败.log 的内容发给技术同学。", 2};

int fail(const Failure& failure) {
  sg::gui::report_fatal(std::current_exception(), failure.title, failure.hint);
  return failure.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QApplication> app;
  try {
    app.reset(sg::gui::build_application(argc, argv));
    sg::gui::install_global_exception_hook();
    sg::gui::apply_app_style(*app);
    sg::gui::MainWindow window;
    window.show();
    return QApplication::exec();
  } catch (const sg::gui::MissingComponentError&) {
    return fail(kMissingComponent);
  } catch (...) {
    return fail(kOtherFailure);
  }
}
