// The log bridge: engine records logged on any thread reach a receiver on the
// GUI thread queued, formatted as the console's lines, with level numbers.
#include <thread>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "core/base/logging.h"
#include "gui/log_handler.h"

using sg::gui::SignalLogHandler;

namespace {

struct Line {
  QString text;
  int level;
  QThread* thread;
};

// Installs a handler for the test and records what a receiver on this (the
// GUI) thread gets.
class Receiver {
 public:
  explicit Receiver(std::optional<spdlog::level::level_enum> level = std::nullopt)
      : handler(std::make_shared<SignalLogHandler>(level)) {
    QObject::connect(handler->log_signals(), &sg::gui::LogSignals::log_emitted, &context,
                     [this](const QString& text, int level) {
                       lines.push_back({text, level, QThread::currentThread()});
                     });
    sg::gui::install(handler);
  }
  ~Receiver() { sg::gui::uninstall(handler); }

  std::shared_ptr<SignalLogHandler> handler;
  QObject context;
  std::vector<Line> lines;
};

}  // namespace

class LogHandlerTest : public QObject {
  Q_OBJECT

 private slots:
  void records_from_another_thread_arrive_queued();
  void level_filters_and_numbers();
  void uninstall_stops_the_flow();
};

void LogHandlerTest::records_from_another_thread_arrive_queued() {
  Receiver receiver;
  QSignalSpy emitted(receiver.handler->log_signals(), &sg::gui::LogSignals::log_emitted);
  std::thread harvest([] { sg::core::get_logger("crawler")->info("  第 {} 页：解析 {} 条", 3, 60); });
  harvest.join();

  // Emitted on the logging thread, not yet delivered: the receiver waits for
  // this thread's event loop.
  QCOMPARE(emitted.count(), 1);
  QVERIFY(receiver.lines.empty());

  QTRY_COMPARE(receiver.lines.size(), size_t(1));
  const Line& line = receiver.lines.front();
  QCOMPARE(line.thread, QThread::currentThread());
  QCOMPARE(line.level, sg::gui::LOG_INFO);
  const QRegularExpression form("^\\d\\d:\\d\\d:\\d\\d {4}第 3 页：解析 60 条$");
  QVERIFY2(form.match(line.text).hasMatch(), qPrintable(line.text));
}

void LogHandlerTest::level_filters_and_numbers() {
  Receiver receiver(spdlog::level::warn);
  QCOMPARE(QString::fromStdString(receiver.handler->describe()), QString("SignalLogHandler(level=WARNING)"));
  QCOMPARE(QString::fromStdString(SignalLogHandler().describe()), QString("SignalLogHandler(level=NOTSET)"));

  auto logger = sg::core::get_logger("gui.test");
  logger->info("skipped");
  logger->warn("warned");
  logger->error("failed");
  logger->critical("broken");
  QTRY_COMPARE(receiver.lines.size(), size_t(3));
  QVERIFY(receiver.lines[0].text.endsWith("  warned"));
  QCOMPARE(receiver.lines[0].level, sg::gui::LOG_WARNING);
  QCOMPARE(receiver.lines[1].level, sg::gui::LOG_ERROR);
  QCOMPARE(receiver.lines[2].level, sg::gui::LOG_CRITICAL);
}

void LogHandlerTest::uninstall_stops_the_flow() {
  Receiver receiver;
  QSignalSpy emitted(receiver.handler->log_signals(), &sg::gui::LogSignals::log_emitted);
  auto logger = sg::core::get_logger("gui.test");
  logger->info("before");
  sg::gui::uninstall(receiver.handler);
  sg::gui::uninstall(receiver.handler);  // twice is harmless
  logger->info("after");
  QCOMPARE(emitted.count(), 1);
}

QTEST_MAIN(LogHandlerTest)
#include "log_handler_test.moc"
