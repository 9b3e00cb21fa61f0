// The application object and what catches failures: exceptions escaping an
// event handler are logged and the loop goes on; one escaping everything is
// logged before the process ends; a start-up failure is written to
// "启动失败.log" (when it can be) and shown in a box without parent.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <QTemporaryDir>
#include <QtTest>
#include <spdlog/sinks/basic_file_sink.h>

#include "core/base/logging.h"
#include "gui/qt_text.h"
#include "gui/app.h"
#include "gui/startup.h"
#include "gui/theme.h"
#include "support/fake_dialogs.h"
#include "support/log_capture.h"
#include "support/process_util.h"

using sg::gui::testing::FakeDialogs;
namespace fs = std::filesystem;

using sg::test::read_file;

namespace {

// An object whose event handler fails.
class Faulty : public QObject {
 public:
  // Raised before the throw, so the count shows how many deliveries reached the handler even
  // though none of them returned normally.
  int seen = 0;
  bool event(QEvent* e) override {
    // QEvent::User alone fails; other event types still get QObject's normal handling.
    if (e->type() == QEvent::User) {
      ++seen;
      throw std::runtime_error("处理事件时出错");
    }
    return QObject::event(e);
  }
};

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void application_is_named_and_themed();
  void event_handler_failure_is_logged_and_the_loop_goes_on();
  void escaping_exception_is_logged_before_the_end();
  void fatal_report_data();
  void fatal_report();
};

void StartupTest::application_is_named_and_themed() {
  int argc = 1;
  char name[] = "t";
  char* argv[] = {name, nullptr};
  QApplication* app = sg::gui::create_app(argc, argv);
  QCOMPARE(app, qApp);  // the existing application is reused
  QCOMPARE(QApplication::applicationName(), QString("QuarrixV4.8"));
  QCOMPARE(QApplication::applicationDisplayName(), QString("QuarrixV4.8"));
  QCOMPARE(QApplication::organizationName(), QString("storeglean"));
  QCOMPARE(app->styleSheet(), sg::gui::stylesheet());
  QCOMPARE(sg::gui::light_style_sheet(), sg::gui::stylesheet());
  QVERIFY(!QApplication::testAttribute(Qt::AA_DontShowIconsInMenus));
  QVERIFY(sg::gui::build_application(argc, argv) == app);
}

void StartupTest::event_handler_failure_is_logged_and_the_loop_goes_on() {
  // Capturing starts before the events are posted, so nothing logged by the handler is missed.
  sg::test::LogCapture log;
  Faulty faulty;
  // postEvent only queues, and Qt owns the event from here on. Two are posted because the second
  // can arrive only if the loop outlived the first exception.
  QCoreApplication::postEvent(&faulty, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&faulty, new QEvent(QEvent::User));
  bool later = false;
  QTimer::singleShot(0, [&] { later = true; });
  // Spins the event loop until the timer has fired, which delivers the queued events and lets
  // their exceptions reach the application's event handling.
  QTRY_VERIFY(later);
  QCOMPARE(faulty.seen, 2);
  const std::string text = log.text();
  QVERIFY2(text.find("未捕获异常：\nstd::runtime_error: 处理事件时出错") != std::string::npos, text.c_str());
}

void StartupTest::escaping_exception_is_logged_before_the_end() {
#ifdef _WIN32
  QSKIP("needs fork(): the process that ends is a child of the test");
#else
  // Created before the fork, so both processes know the path. The child ends by a signal or by
  // _exit, neither of which runs destructors, so the folder stays for the parent to read and
  // remove.
  QTemporaryDir dir;
  const fs::path out = sg::gui::to_path(dir.path()).make_preferred() / "log.txt";
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGABRT, SIG_DFL);  // not the test framework's crash report
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(out.string());
    // Added in the child only; the parent's logging stays as it was.
    sg::core::add_log_sink(sink);
    sg::gui::install_global_exception_hook();
    // An exception that leaves a thread's function ends in std::terminate, with no caller whose
    // catch could take it. The join is not expected to return.
    std::thread([] { throw std::logic_error("无人接住"); }).join();
    // Reached only if the process survived the throw; the normal exit then makes WIFSIGNALED fail
    // in the parent.
    _exit(0);
  }
  int status = 0;
  // Waits for the child's end before the log is read, so the file is complete by then.
  waitpid(child, &status, 0);
  QVERIFY(WIFSIGNALED(status));
  QCOMPARE(WTERMSIG(status), SIGABRT);
  const std::string text = read_file(out);
  QVERIFY2(text.find("未捕获异常：\nstd::logic_error: 无人接住") != std::string::npos, text.c_str());
#endif
}

void StartupTest::fatal_report_data() {
  QTest::addColumn<bool>("writable");
  QTest::newRow("writable application folder") << true;
  QTest::newRow("application folder under a regular file") << false;
}

void StartupTest::fatal_report() {
  QFETCH(bool, writable);
  QTemporaryDir dir;
  fs::path app_dir = sg::gui::to_path(dir.path()).make_preferred();
  if (!writable) {
    // A regular file cannot have children, so no folder can be made at file/app, whatever rights
    // the test runs with. The temporary stream closes at the end of this statement.
    std::ofstream(app_dir / "file") << "x";
    app_dir = app_dir / "file" / "app";
  }
  auto fake = std::make_shared<FakeDialogs>();
  // Routes the box to the fake, so that report_fatal does not wait for a person to close it.
  sg::gui::ScopedDialogs scope(fake);
  std::exception_ptr error;
  try {
    throw std::runtime_error("窗口建不起来");
  } catch (...) {
    // The exception_ptr keeps the exception alive after the catch block, and report_fatal gets
    // type and message from it.
    error = std::current_exception();
  }
  const sg::gui::FatalReport report =
      sg::gui::report_fatal(error, "程序启动时出错", "请把 启动失败.log 的内容发给技术同学。", app_dir);

  // Hint, blank line, then "type: message"; the path of the log is appended only when one was
  // written.
  QString expected = "请把 启动失败.log 的内容发给技术同学。\n\nstd::runtime_error: 窗口建不起来";
  const fs::path log = app_dir / fs::path(sg::gui::STARTUP_FAILURE_LOG);
  if (writable) {
    QVERIFY(report.log_path);
    QCOMPARE(*report.log_path, log);
    QCOMPARE(read_file(log), std::string("std::runtime_error: 窗口建不起来\n"));
    expected += "\n\n完整信息已写入：\n" + sg::gui::qt_path(log);
  } else {
    QVERIFY(!report.log_path);
  }
  QCOMPARE(report.body, expected);
  QCOMPARE(fake->count(FakeDialogs::Kind::Critical), 1);
  // Points into the fake's list of calls, so it holds only while no further dialog is recorded.
  const auto* box = fake->last(FakeDialogs::Kind::Critical);
  QCOMPARE(box->title, QString("程序启动时出错"));
  QCOMPARE(box->text, expected);
  QVERIFY(box->parent == nullptr);
}

// The program's own application class, so that its event handling is what
// the tests exercise.
int main(int argc, char** argv) {
  sg::gui::Application app(argc, argv);
  StartupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
