// The one owner of the desktop's background work: every thread of the
// desktop (the harvest worker, the login worker, the result tab's loaders)
// is started here, and the main window's close waits here until all of them
// have ended.
//
// Contract (GUI thread only, except BackgroundJob::run and request_stop):
//  - start(job): job->run() on a thread of its own. The job's signals are
//    emitted on that thread, so receivers on the GUI thread get them queued.
//    Once the thread has ended, the job's `finished` comes on the GUI thread,
//    after every signal the job emitted.
//  - request_stop_all(): every running job's request_stop(); a stop is always
//    cooperative.
//  - wait(ms): waits at most `ms` for every thread to end. A thread that
//    outlives the bound is kept: no thread is ever terminated, and no job is
//    destroyed while its thread runs.
//  - all_finished() / the `all_jobs_finished` signal: no job's thread runs any
//    more and every `finished` has been delivered.
//  - release(job): whoever owns a job and goes away hands it over: the job is
//    asked to stop and given the bound to end; an ended job is deleted at
//    once, a running one once its thread has ended.
#ifndef SG_GUI_BACKGROUND_WORK_H_
#define SG_GUI_BACKGROUND_WORK_H_

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>

#include "core/browser/platform.h"

class QThread;

namespace sg::gui {

// The longest the GUI thread waits for background work at once (at the
// window's close, or when the owner of a job goes away).
inline constexpr int WORK_WAIT_MS = 3000;

class BackgroundWork;

// A piece of background work: run() is done on a thread of its own.
class BackgroundJob : public QObject {
  Q_OBJECT

 public:
  explicit BackgroundJob(QObject* parent = nullptr) : QObject(parent) {}
  ~BackgroundJob() override;

  // Runs the job through the desktop's owner (background_work().start).
  void start();
  // From start() until the job's thread has ended.
  bool is_running() const { return running_; }
  // Any thread: asks run() to end soon. Nothing for a job that cannot stop.
  virtual void request_stop() {}

 signals:
  // On the GUI thread, once the job's thread has ended.
  void finished();

 protected:
  // On the job's own thread; the only place the work is done.
  virtual void run() = 0;
  // A destructor of a job whose run() reads its members calls this first:
  // a job destroyed while it runs asks to stop and waits for its thread,
  // without bound (release() is the way to let go of a running job).
  void end_before_destruction();

 private:
  friend class BackgroundWork;
  std::atomic<bool> running_{false};
};

class BackgroundWork : public QObject {
  Q_OBJECT

 public:
  explicit BackgroundWork(QObject* parent = nullptr);
  // Asks every job to stop and waits up to WORK_WAIT_MS; threads still
  // running then are kept (never destroyed).
  ~BackgroundWork() override;

  // Runs `job` (not yet running) on a thread of its own. The job stays its
  // caller's until release().
  void start(BackgroundJob* job);
  // `work` on a thread of its own, then `done` with its result on the GUI
  // thread, unless `context` is gone by then. The job is the owner's.
  template <typename Result>
  BackgroundJob* run(QObject* context, std::function<Result()> work, std::function<void(const Result&)> done);

  void request_stop_all();
  // True when every thread has ended within `ms`.
  bool wait(int ms = WORK_WAIT_MS);
  bool all_finished() const { return jobs_.empty(); }
  // Stops `job`, waits up to `ms` and deletes it once its thread has ended.
  void release(BackgroundJob* job, int ms = WORK_WAIT_MS);

 signals:
  // The last running job has finished.
  void all_jobs_finished();

 private:
  struct Entry {
    quint64 id;
    QThread* thread;
    BackgroundJob* job;
    bool owned;  // deleted by the owner once ended
    // The thread's own end, which on Windows follows its `finished`.
    std::shared_ptr<core::platform::ThreadExit> exit;
  };
  friend class BackgroundJob;

  // The job's thread has ended: its `finished`, then the job goes if owned.
  void ended(quint64 id, bool delete_now = false);
  // The job is being destroyed: wait for its thread and forget it.
  void forget(BackgroundJob* job);
  Entry* find(const BackgroundJob* job);
  void take_ownership(BackgroundJob* job);

  std::vector<Entry> jobs_;
  quint64 last_id_ = 0;
};

// The desktop's owner, a child of the application (created at first use).
BackgroundWork& background_work();

namespace detail {

// A function as a job; the result waits on the job for the GUI thread.
template <typename Result>
class FunctionJob : public BackgroundJob {
 public:
  explicit FunctionJob(std::function<Result()> work) : work_(std::move(work)) {}
  ~FunctionJob() override { end_before_destruction(); }
  const Result& result() const { return result_; }

 protected:
  void run() override { result_ = work_(); }

 private:
  std::function<Result()> work_;
  Result result_{};
};

}  // namespace detail

template <typename Result>
BackgroundJob* BackgroundWork::run(QObject* context, std::function<Result()> work,
                                   std::function<void(const Result&)> done) {
  auto* job = new detail::FunctionJob<Result>(std::move(work));
  connect(job, &BackgroundJob::finished, context, [job, done = std::move(done)] { done(job->result()); });
  start(job);
  take_ownership(job);
  return job;
}

}  // namespace sg::gui

#endif  // SG_GUI_BACKGROUND_WORK_H_
