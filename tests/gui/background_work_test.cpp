// The owner of the desktop's background work: stops are cooperative, a job
// past the bounded wait is kept (never ended, never destroyed) and finishes
// later, and "all finished" comes only after every job's `finished`.
#include <atomic>
#include <memory>
#include <thread>

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "gui/background_work.h"

using sg::gui::background_work;
using sg::gui::BackgroundJob;

namespace {

// Runs until its gate opens, or (when it listens) until asked to stop;
// tells each round from its own thread.
class GatedJob : public BackgroundJob {
  Q_OBJECT

 public:
  explicit GatedJob(bool listens) : listens_(listens) {}
  ~GatedJob() override { end_before_destruction(); }

  void request_stop() override { stop_asked = true; }
  void open() { gate_open = true; }

  std::atomic<bool> stop_asked{false};
  std::atomic<bool> gate_open{false};
  // Set as run() returns; shared, to be read after the job is gone.
  std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);

 signals:
  void round(bool on_gui_thread);

 protected:
  void run() override {
    while (!gate_open && !(listens_ && stop_asked)) {
      emit round(QThread::currentThread() == qApp->thread());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    emit round(QThread::currentThread() == qApp->thread());
    *returned = true;
  }

 private:
  const bool listens_;
};

}  // namespace

class BackgroundWorkTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QTRY_VERIFY(background_work().all_finished()); }

  void a_stop_ends_a_listening_job_within_the_wait() {
    GatedJob job(true);
    QStringList seen;
    bool any_on_gui_thread = false;
    connect(&job, &GatedJob::round, this, [&](bool on_gui) {
      any_on_gui_thread = any_on_gui_thread || on_gui;
      if (QThread::currentThread() != thread()) seen << "round elsewhere";
      if (seen.isEmpty() || seen.last() != "round") seen << "round";
    });
    connect(&job, &BackgroundJob::finished, this, [&] { seen << "finished"; });
    QSignalSpy all(&background_work(), &sg::gui::BackgroundWork::all_jobs_finished);
    job.start();
    QVERIFY(job.is_running());
    QVERIFY(!background_work().all_finished());

    background_work().request_stop_all();
    QVERIFY(background_work().wait());
    QVERIFY(*job.returned);
    // Ended, but told only through the event loop: after the job's signals.
    QVERIFY(!background_work().all_finished());
    QTRY_COMPARE(all.count(), 1);
    QCOMPARE(seen, QStringList({"round", "finished"}));
    QVERIFY(!any_on_gui_thread);
    QVERIFY(!job.is_running());
  }

  void a_job_past_the_bound_is_kept_and_finishes_later() {
    auto* job = new GatedJob(false);  // deaf to stops
    QPointer<GatedJob> alive = job;
    bool finished_before_all = false;
    int finished = 0;
    connect(job, &BackgroundJob::finished, this, [&] { ++finished; });
    QSignalSpy all(&background_work(), &sg::gui::BackgroundWork::all_jobs_finished);
    connect(&background_work(), &sg::gui::BackgroundWork::all_jobs_finished, this,
            [&] { finished_before_all = finished == 1; });
    job->start();

    background_work().request_stop_all();
    QVERIFY(job->stop_asked);
    QVERIFY(!background_work().wait(100));
    // Its owner goes away: the running job is handed over, not destroyed.
    background_work().release(job, 100);
    QVERIFY(alive);
    QVERIFY(alive->is_running());
    QTest::qWait(200);
    QVERIFY(alive && !*alive->returned);
    QCOMPARE(all.count(), 0);
    QVERIFY(!background_work().all_finished());

    alive->open();
    QTRY_COMPARE(all.count(), 1);
    QVERIFY(finished_before_all);
    QVERIFY(background_work().all_finished());
    QTRY_VERIFY(!alive);  // deleted once ended
    disconnect(&background_work(), nullptr, this, nullptr);
  }

  void a_released_job_that_ends_within_the_bound_goes_at_once() {
    auto* job = new GatedJob(true);
    QPointer<GatedJob> alive = job;
    job->start();
    background_work().release(job);
    QVERIFY(!alive);
    QVERIFY(background_work().all_finished());
  }

  void a_job_destroyed_while_running_waits_for_its_thread() {
    std::shared_ptr<std::atomic<bool>> returned;
    {
      GatedJob job(true);
      returned = job.returned;
      job.start();
      QTest::qWait(50);
      QVERIFY(job.is_running());
    }  // asks to stop and waits: run() never outlives its object
    QVERIFY(*returned);
    QVERIFY(background_work().all_finished());
  }

  void a_loader_tells_its_result_only_to_a_receiver_still_there() {
    int told = 0;
    auto receiver = std::make_unique<QObject>();
    background_work().run<int>(
        receiver.get(), [] { return 42; }, [&](const int& v) { told = v; });
    QTRY_VERIFY(background_work().all_finished());
    QCOMPARE(told, 42);

    told = 0;
    std::atomic<bool> go{false};
    background_work().run<int>(
        receiver.get(),
        [&go] {
          while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return 7;
        },
        [&](const int& v) { told = v; });
    receiver.reset();
    go = true;
    QTRY_VERIFY(background_work().all_finished());
    QCOMPARE(told, 0);
  }
};

QTEST_MAIN(BackgroundWorkTest)
#include "background_work_test.moc"
