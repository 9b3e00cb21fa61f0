// The block handler and the interruptible sleeps, with the handler's wait on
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
#include "gui/hooks.h"

using sg::gui::GuiBlockHandler;
using sg::gui::StopFlagPtr;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot shift a measured
// span.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Collects the log lines of every logger while it lives.
class LogCapture {
 public:
  // The ring buffer keeps the newest 64 records, so a test that logs more than that could lose the
  // line it looks for. The _mt sink locks itself, which allows records to come in from the harvest
  // thread while the test reads.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    // Leaves the bare message, without time, level or logger name, so the tests can match on
    // message text alone.
    sink_->set_pattern("%v");
    sg::core::add_log_sink(sink_);
  }
  // Ties the capture to its scope: a failed QCOMPARE returns early from the test, and the sink is
  // still taken out.
  ~LogCapture() { sg::core::remove_log_sink(sink_); }
  QString text() const {
    QStringList lines;
    // A formatted record carries its own line end; trimming it leaves exactly one break between
    // records after the join.
    for (const auto& line : sink_->last_formatted()) lines << QString::fromStdString(line).trimmed();
    return lines.join('\n');
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// on_block on a harvest thread of its own; `answer` runs on this thread once
// the block has been announced.
struct BlockRun {
  // What on_block returned, or the text "StopRequested" when it threw that exception instead.
  std::string action;
  // Measured from before the thread starts until its result is collected.
  double seconds = 0;
};

// The handler's notice callback has to count `announced` down, otherwise the wait below never
// ends. The thread refers to `handler` by reference, which holds because the result is collected
// before this function returns.
BlockRun run_block(GuiBlockHandler& handler, std::latch& announced,
                   const std::function<void()>& answer) {
  const auto start = Clock::now();
  // A stop leaves the wait as every stopped wait of a run does.
  auto result = std::async(std::launch::async, [&]() -> std::string {
    try {
      return handler.on_block("captcha", "http://127.0.0.1/store/1");
    } catch (const sg::core::StopRequested&) {
      return "StopRequested";
    }
  });
  // An answer given before the block has begun does not count, so it must not overtake the
  // announcement.
  announced.wait();
  // An empty function stands for nobody answering.
  if (answer) answer();
  BlockRun run;
  // Waits for on_block to end; any exception other than StopRequested is rethrown here and fails
  // the test.
  run.action = result.get();
  run.seconds = seconds_since(start);
  return run;
}

}  // namespace

// Qt Test calls the private slots in the order of their declaration. A slot ending in _data fills
// the table for the slot it is named after, which then runs once per row.
class HooksTest : public QObject {
  Q_OBJECT

 private slots:
  void block_handler_answers_data();
  void block_handler_answers();
  void failing_callbacks_do_not_end_the_wait();
  void settings_are_clamped();
  void sleep_data();
  void sleep();
  void delay_draws_within_reversed_range();
  void patched_page_delay_stops_with_the_flag();
};

// The strings in `answer` are matched one by one in block_handler_answers, so a new kind of answer
// needs a branch there. `cleared` is how often the clear callback must fire: just the resolve row
// expects it.
void HooksTest::block_handler_answers_data() {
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
  // Giving up wins over a stop seen at the same time: the expected result is "quit", not
  // StopRequested.
  QTest::newRow("give up and stop in one poll")
      << "give_up_and_stop" << long_wait << "quit" << 0 << "用户放弃等待，跳过当前店铺（captcha）";
  // One second is the shortest wait the handler accepts, see settings_are_clamped, so the timeout
  // rows stay as quick as they can be.
  QTest::newRow("no answer: timeout") << "none" << 1.0 << "retry" << 0 << "等待人工处理超时（1s），重新检测页面";
  // A resolve() left over from before the block must be forgotten when the block starts, so this
  // row ends just like the one without an answer.
  QTest::newRow("answer before the block does not count")
      << "resolve_early" << 1.0 << "retry" << 0 << "等待人工处理超时（1s），重新检测页面";
}

void HooksTest::block_handler_answers() {
  QFETCH(QString, answer);
  QFETCH(double, wait);
  QFETCH(QString, expected);
  QFETCH(int, cleared);
  QFETCH(QString, log);

  LogCapture capture;
  auto stop = std::make_shared<sg::core::StopFlag>();
  // Opens on the first notice; with a count of one, the handler here may announce a single block.
  std::latch announced(1);
  // Atomic because the callbacks can run on the harvest thread while this thread reads the counts.
  std::atomic<int> announcements{0}, clears{0};
  GuiBlockHandler handler([&](const std::string&, const std::string&) { ++announcements, announced.count_down(); },
                          [&] { ++clears; }, stop, wait);
  if (answer == "resolve_early") handler.resolve();

  const BlockRun run = run_block(handler, announced, [&] {
    if (answer == "resolve") handler.resolve();
    // Giving up comes before the stop flag is set, so a poll that falls between the two calls
    // still sees the give-up and the row cannot turn into StopRequested.
    if (answer == "give_up" || answer == "give_up_and_stop") handler.give_up();
    if (answer == "abort") handler.abort();
    if (answer == "stop" || answer == "give_up_and_stop") stop->set();
  });

  QCOMPARE(QString::fromStdString(run.action), expected);
  QCOMPARE(clears.load(), cleared);
  QCOMPARE(announcements.load(), 1);
  QVERIFY2(capture.text().contains(log), qPrintable(capture.text()));
  if (answer != "resolve") QVERIFY(!capture.text().contains("人工处理完成"));
  // Timeout rows must use up their full second. The other rows wait up to 60 s, so an end within 5
  // s shows that the answer ended them and not the timeout.
  if (wait < 2) {
    QVERIFY2(run.seconds >= 1.0 && run.seconds < 5, qPrintable(QString::number(run.seconds)));
  } else {
    QVERIFY2(run.seconds < 5, qPrintable(QString::number(run.seconds)));
  }
  // No other line sets the flag in this row, so abort() itself must have raised the shared flag
  // for the rest of the run.
  if (answer == "abort") QVERIFY(stop->is_set());
  QCOMPARE(handler.block_count(), 1);
  // Reason and address of the block stay readable after it has ended.
  QCOMPARE(QString::fromStdString(handler.describe()),
           QString("GuiBlockHandler(blocks=1, reason='captcha', url='http://127.0.0.1/store/1')"));
}

void HooksTest::failing_callbacks_do_not_end_the_wait() {
  LogCapture capture;
  std::latch announced(1);
  GuiBlockHandler handler(
      [&](const std::string&, const std::string&) {
        // Counted down before the throw, or run_block would wait forever for the announcement.
        announced.count_down();
        throw std::runtime_error("notice broke");
      },
      [] { throw std::runtime_error("clear broke"); }, nullptr, 60);

  // With a null stop flag and a wait of 60 s, resolve() is what ends this run; the two exceptions
  // are logged and leave the "retry" answer as it is.
  const BlockRun run = run_block(handler, announced, [&] { handler.resolve(); });

  QCOMPARE(QString::fromStdString(run.action), QString("retry"));
  QVERIFY(capture.text().contains("拦截通知回调失败：notice broke"));
  QVERIFY(capture.text().contains("拦截解除回调失败：clear broke"));
}

void HooksTest::settings_are_clamped() {
  // A wait of 0.2 s is raised to 1 s and a poll of 0.001 s to 0.05 s. Empty callbacks and a null
  // stop flag are accepted.
  GuiBlockHandler handler({}, {}, nullptr, 0.2, 0.001);
  QCOMPARE(handler.wait_seconds(), 1.0);
  QCOMPARE(handler.poll(), 0.05);
  QCOMPARE(QString::fromStdString(handler.describe()), QString("GuiBlockHandler(blocks=0, reason='', url='')"));
  GuiBlockHandler defaults;
  QCOMPARE(defaults.wait_seconds(), 120.0);
  QCOMPARE(defaults.poll(), sg::gui::DEFAULT_POLL);
}

void HooksTest::sleep_data() {
  QTest::addColumn<double>("seconds");
  QTest::addColumn<QString>("flag");  // none, clear, set, set_later
  QTest::addColumn<double>("least");  // bounds of the result
  QTest::addColumn<double>("most");
  QTest::addColumn<double>("least_elapsed");

  QTest::newRow("zero") << 0.0 << "clear" << 0.0 << 0.0 << 0.0;
  QTest::newRow("negative") << -3.0 << "none" << 0.0 << 0.0 << 0.0;
  // NaN compares false with everything, so a plain "less than or equal to zero" test would let it
  // through; it must count as no sleep.
  QTest::newRow("not a number") << std::nan("") << "clear" << 0.0 << 0.0 << 0.0;
  QTest::newRow("without a flag") << 0.3 << "none" << 0.3 << 0.3 << 0.3;
  QTest::newRow("flag stays clear") << 0.3 << "clear" << 0.3 << 0.3 << 0.3;
  // The result is the time slept, not the time asked for: of 30 s at most 0.05 may pass when the
  // flag is already up.
  QTest::newRow("flag already set") << 30.0 << "set" << 0.0 << 0.05 << 0.0;
  QTest::newRow("flag set while sleeping") << 30.0 << "set_later" << 0.1 << 4.0 << 0.1;
}

void HooksTest::sleep() {
  QFETCH(double, seconds);
  QFETCH(QString, flag);
  QFETCH(double, least);
  QFETCH(double, most);
  QFETCH(double, least_elapsed);

  StopFlagPtr stop;
  // "none" leaves the pointer null, which is a different case from a flag that exists and stays
  // clear.
  if (flag != "none") stop = std::make_shared<sg::core::StopFlag>();
  if (flag == "set") stop->set();
  std::thread setter;
  if (flag == "set_later") {
    // Captures the shared pointer by value, so the flag lives as long as this thread needs it.
    setter = std::thread([stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop->set();
    });
  }
  const auto start = Clock::now();
  const double slept = sg::gui::interruptible_sleep(seconds, stop);
  const double elapsed = seconds_since(start);
  // Joined before the checks: a failed QVERIFY2 returns at once, and destroying a thread that is
  // still joinable ends the whole program.
  if (setter.joinable()) setter.join();

  QVERIFY2(slept >= least - 1e-9 && slept <= most + 1e-9, qPrintable(QString::number(slept)));
  QVERIFY2(elapsed >= least_elapsed - 0.01 && elapsed < 5, qPrintable(QString::number(elapsed)));
}

void HooksTest::delay_draws_within_reversed_range() {
  auto stop = std::make_shared<sg::core::StopFlag>();
  stop->set();  // plan only: the sleep ends at once
  for (int i = 0; i < 50; ++i) {
    // Returns the drawn delay even though the sleep is cut short, so fifty draws can be checked
    // without waiting. The bounds {5, 2} must act like {2, 5}.
    const double planned = sg::gui::interruptible_delay({5, 2}, stop);
    QVERIFY2(planned >= 2 && planned <= 5, qPrintable(QString::number(planned)));
  }
  QCOMPARE(sg::gui::interruptible_delay({0, 0}, stop), 0.0);
}

// The engine's page delay, swapped for the interruptible one as the harvest
// worker does, ends within a fraction of a second of a stop and is put back
// afterwards.
void HooksTest::patched_page_delay_stops_with_the_flag() {
  auto stop = std::make_shared<sg::core::StopFlag>();
  {
    sg::core::ScopedPageDelay patch(sg::gui::make_delay_patcher(stop));
    std::thread setter([stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop->set();
    });
    const auto start = Clock::now();
    // Equal bounds leave one possible draw, so the planned value is exactly 30 while the stop
    // after 100 ms cuts the real wait.
    const double planned = sg::core::page_delay({30, 30});
    const double elapsed = seconds_since(start);
    setter.join();
    QCOMPARE(planned, 30.0);
    QVERIFY2(elapsed < 5, qPrintable(QString::number(elapsed)));
  }
  // Restored: the engine's own delay sleeps the full time again.
  const auto start = Clock::now();
  sg::core::page_delay({0.2, 0.2});
  // Slightly below the 0.2 s asked for, to allow for timer rounding.
  QVERIFY(seconds_since(start) >= 0.19);
}

// Creates a QCoreApplication only, which is enough as long as no test here builds a widget.
QTEST_GUILESS_MAIN(HooksTest)
#include "hooks_test.moc"
