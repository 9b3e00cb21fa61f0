// The block handler that waits for another thread's answer, with its wait on
// a thread of its own as in a harvest and the answers coming from this thread.
#include <chrono>
#include <cmath>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include <QtTest>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/base/logging.h"
#include "core/harvest/crawler.h"
#include "core/page/stop_source.h"
#include "core/page/waiting_block_handler.h"

using sg::core::WaitingBlockHandler;

namespace {

using Clock = std::chrono::steady_clock;

// Exercises the handler from two threads: on_block waits on an asynchronous task while the test
// thread answers it or sets the stop flag. A latch released by the announcement callback orders
// the two, so those answers come only after the block is announced. Each outcome is then judged by
// the returned action, the callback counts, the captured log and the elapsed time.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Collects the log lines of every logger while it lives.
class LogCapture {
 public:
  // The ring keeps the last 64 lines and drops older ones. The bare "%v" pattern leaves only the
  // message, without time or level.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%v");
    sg::core::add_log_sink(sink_);
  }
  ~LogCapture() { sg::core::remove_log_sink(sink_); }
  QString text() const {
    QStringList lines;
    for (const auto& line : sink_->last_formatted()) lines << QString::fromStdString(line).trimmed();
    return lines.join('\n');
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// on_block on a harvest thread of its own; `answer` runs on this thread once
// the block has been announced.
struct BlockRun {
  std::string action;
  double seconds = 0;
};

// The task borrows the handler by reference, which holds because result.get() waits for it before
// returning. The handler's callback must count `announced` down, or the wait below never ends.
BlockRun run_block(WaitingBlockHandler& handler, std::latch& announced, const std::function<void()>& answer) {
  const auto start = Clock::now();
  // A stop leaves the wait as every stopped wait of a run does.
  auto result = std::async(std::launch::async, [&]() -> std::string {
    try {
      return std::string(sg::core::to_text(handler.on_block("captcha", "http://127.0.0.1/store/1")));
    } catch (const sg::core::StopRequested&) {
      // A stop becomes plain text so that it compares like any other action. Other exceptions pass
      // through the future and are rethrown by result.get().
      return "StopRequested";
    }
  });
  announced.wait();
  if (answer) answer();
  BlockRun run;
  run.action = result.get();
  run.seconds = seconds_since(start);
  return run;
}

}  // namespace

class WaitingBlockHandlerTest : public QObject {
  Q_OBJECT

 private slots:
  void block_handler_answers_data();
  void block_handler_answers();
  void failing_callbacks_do_not_end_the_wait();
  void settings_are_clamped();
};

void WaitingBlockHandlerTest::block_handler_answers_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<double>("wait");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<int>("cleared");
  QTest::addColumn<QString>("log");

  const double long_wait = 60;  // answered rows must end far before it
  QTest::newRow("resolve") << "resolve" << long_wait << "retry" << 1 << "人工处理完成，重试当前页（captcha）";
  QTest::newRow("give up") << "give_up" << long_wait << "quit" << 0 << "用户放弃等待，跳过当前店铺（captcha）";
  QTest::newRow("abort") << "abort" << long_wait << "StopRequested" << 0 << "等待人工处理期间收到停止信号，终止整轮";
  QTest::newRow("stop flag") << "stop" << long_wait << "StopRequested" << 0 << "等待人工处理期间收到停止信号，终止整轮";
  // Giving up wins over a stop: the store is quit and no StopRequested is thrown, even though both
  // are set before the wait ends.
  QTest::newRow("give up and stop in one poll")
      << "give_up_and_stop" << long_wait << "quit" << 0 << "用户放弃等待，跳过当前店铺（captcha）";
  QTest::newRow("no answer: timeout") << "none" << 1.0 << "retry" << 0 << "等待人工处理超时（1s），重新检测页面";
  // Both one-second rows also return "retry", just as a resolved block does; zero cleared calls
  // and the timeout line tell them apart.
  QTest::newRow("answer before the block does not count")
      << "resolve_early" << 1.0 << "retry" << 0 << "等待人工处理超时（1s），重新检测页面";
}

void WaitingBlockHandlerTest::block_handler_answers() {
  QFETCH(QString, answer);
  QFETCH(double, wait);
  QFETCH(QString, expected);
  QFETCH(int, cleared);
  QFETCH(QString, log);

  LogCapture capture;
  auto stop = std::make_shared<sg::core::StopFlag>();
  std::latch announced(1);
  std::atomic<int> announcements{0}, clears{0};
  // The count goes up before the latch opens. The latch starts at 1, so a second announcement
  // would take it below zero, which std::latch forbids.
  WaitingBlockHandler handler([&](const std::string&, const std::string&) { ++announcements, announced.count_down(); },
                              [&] { ++clears; }, stop, wait);
  // Nothing is blocked yet, so this answer must be forgotten when on_block starts; if it were
  // kept, the wait would end at once and call the clear callback.
  if (answer == "resolve_early") handler.resolve();

  const BlockRun run = run_block(handler, announced, [&] {
    if (answer == "resolve") handler.resolve();
    if (answer == "give_up" || answer == "give_up_and_stop") handler.give_up();
    if (answer == "abort") handler.abort();
    if (answer == "stop" || answer == "give_up_and_stop") stop->set();
  });

  QCOMPARE(QString::fromStdString(run.action), expected);
  QCOMPARE(clears.load(), cleared);
  QCOMPARE(announcements.load(), 1);
  QVERIFY2(capture.text().contains(log), qPrintable(capture.text()));
  if (answer != "resolve") QVERIFY(!capture.text().contains("人工处理完成"));
  // The lower bound shows that a timeout waits its full second. Answered rows have 60 seconds to
  // wait, so ending within 5 shows that the answer ended them.
  if (wait < 2) {
    QVERIFY2(run.seconds >= 1.0 && run.seconds < 5, qPrintable(QString::number(run.seconds)));
  } else {
    QVERIFY2(run.seconds < 5, qPrintable(QString::number(run.seconds)));
  }
  // An abort also sets the shared stop flag, so whatever else watches that flag sees the stop too.
  if (answer == "abort") QVERIFY(stop->is_set());
  // The count, reason and address outlive the wait, whichever way it ended.
  QCOMPARE(handler.block_count(), 1);
  QCOMPARE(QString::fromStdString(handler.describe()),
           QString("WaitingBlockHandler(blocks=1, reason='captcha', url='http://127.0.0.1/store/1')"));
}

void WaitingBlockHandlerTest::failing_callbacks_do_not_end_the_wait() {
  LogCapture capture;
  std::latch announced(1);
  WaitingBlockHandler handler(
      [&](const std::string&, const std::string&) {
        // Counting down must come before the throw, or run_block would wait forever for the
        // announcement.
        announced.count_down();
        throw std::runtime_error("notice broke");
      },
      [] { throw std::runtime_error("clear broke"); }, nullptr, 60);

  const BlockRun run = run_block(handler, announced, [&] { handler.resolve(); });

  QCOMPARE(QString::fromStdString(run.action), QString("retry"));
  QVERIFY(capture.text().contains("拦截通知回调失败：notice broke"));
  QVERIFY(capture.text().contains("拦截解除回调失败：clear broke"));
}

void WaitingBlockHandlerTest::settings_are_clamped() {
  // Both values are raised to their floors: a wait of 0.2 becomes 1.0 and a poll of 0.001 becomes
  // 0.05. Empty callbacks and a null stop flag are accepted.
  WaitingBlockHandler handler({}, {}, nullptr, 0.2, 0.001);
  QCOMPARE(handler.wait_seconds(), 1.0);
  QCOMPARE(handler.poll(), 0.05);
  QCOMPARE(QString::fromStdString(handler.describe()), QString("WaitingBlockHandler(blocks=0, reason='', url='')"));
  WaitingBlockHandler defaults;
  QCOMPARE(defaults.wait_seconds(), 120.0);
  QCOMPARE(defaults.poll(), sg::core::BLOCK_WAIT_POLL);
}

QTEST_GUILESS_MAIN(WaitingBlockHandlerTest)
#include "waiting_block_handler_test.moc"
