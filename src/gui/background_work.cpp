#include "gui/background_work.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace sg::gui {

// ---- BackgroundJob ----------------------------------------------------------------

BackgroundJob::~BackgroundJob() { end_before_destruction(); }

void BackgroundJob::start() { background_work().start(this); }

void BackgroundJob::end_before_destruction() {
  if (!running_) return;
  request_stop();
  background_work().forget(this);
}

// ---- BackgroundWork ---------------------------------------------------------------

BackgroundWork::BackgroundWork(QObject* parent) : QObject(parent) {}

BackgroundWork::~BackgroundWork() {
  request_stop_all();
  wait();
  // What still runs is kept: its thread and job are never destroyed. Jobs
  // that have ended are the owner's to delete only where it owns them.
  for (const Entry& entry : jobs_) {
    entry.thread->disconnect(this);
    if (entry.thread->isFinished()) {
      entry.job->running_ = false;
      delete entry.thread;
      if (entry.owned) delete entry.job;
    }
  }
}

void BackgroundWork::start(BackgroundJob* job) {
  if (!job || job->running_) return;
  auto exit = std::make_shared<core::platform::ThreadExit>();
  QThread* thread = QThread::create([job, exit] {
    *exit = core::platform::ThreadExit::of_current_thread();
    job->run();
  });
  const quint64 id = ++last_id_;
  // Queued: `finished` is emitted on the ending thread, after every signal
  // the job emitted there, and so delivered after them.
  connect(
      thread, &QThread::finished, this, [this, id] { ended(id); }, Qt::QueuedConnection);
  job->running_ = true;
  jobs_.push_back({id, thread, job, false, std::move(exit)});
  thread->start();
}

void BackgroundWork::request_stop_all() {
  for (const Entry& entry : jobs_) entry.job->request_stop();
}

bool BackgroundWork::wait(int ms) {
  const QDeadlineTimer deadline(ms);
  bool all = true;
  for (const Entry& entry : jobs_) {
    if (!entry.thread->wait(deadline)) {
      all = false;
      continue;
    }
    const auto left =
        deadline.isForever() ? std::chrono::milliseconds::max() : std::chrono::milliseconds(deadline.remainingTime());
    all = entry.exit->wait(left) && all;
  }
  return all;
}

BackgroundWork::Entry* BackgroundWork::find(const BackgroundJob* job) {
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [job](const Entry& e) { return e.job == job; });
  return it == jobs_.end() ? nullptr : &*it;
}

void BackgroundWork::take_ownership(BackgroundJob* job) {
  if (Entry* entry = find(job)) entry->owned = true;
}

void BackgroundWork::release(BackgroundJob* job, int ms) {
  if (!job) return;
  Entry* entry = find(job);
  if (!entry) {
    delete job;
    return;
  }
  entry->owned = true;
  job->request_stop();
  if (!entry->thread->wait(QDeadlineTimer(ms))) return;  // kept until it ends
  // Ended: its `finished` is no longer anyone's concern, and it goes now.
  job->disconnect();
  const quint64 id = entry->id;
  ended(id, true);
}

void BackgroundWork::ended(quint64 id, bool delete_now) {
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == jobs_.end()) return;  // already handled
  const Entry entry = *it;
  jobs_.erase(it);
  entry.thread->wait();  // returns at once: `finished` is the thread's last act of its own
  // The thread's end as the system sees it follows (thread-local destructors
  // on Windows); a program that ended meanwhile could hang in its own end.
  entry.exit->wait(std::chrono::milliseconds(WORK_WAIT_MS));
  entry.thread->deleteLater();
  entry.job->running_ = false;
  emit entry.job->finished();
  // A receiver may have deleted a job of its own; an owned one is the owner's.
  if (entry.owned) {
    if (delete_now) delete entry.job;
    else entry.job->deleteLater();
  }
  if (jobs_.empty()) emit all_jobs_finished();
}

void BackgroundWork::forget(BackgroundJob* job) {
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [job](const Entry& e) { return e.job == job; });
  if (it == jobs_.end()) return;
  QThread* thread = it->thread;
  const auto exit = it->exit;
  jobs_.erase(it);
  thread->wait();
  exit->wait(std::chrono::milliseconds(WORK_WAIT_MS));
  thread->disconnect(this);
  thread->deleteLater();
  job->running_ = false;
  if (jobs_.empty()) emit all_jobs_finished();
}

BackgroundWork& background_work() {
  static QPointer<BackgroundWork> instance;
  if (!instance) instance = new BackgroundWork(QCoreApplication::instance());
  return *instance;
}

}  // namespace sg::gui
