// The thread behind the harvest tab's login gate: it opens the marketplace's
// seller login page in a visible Chrome, waits for the person to log in there
// and reports the outcome.
//
// It only emits signals and never touches a widget. At the end it closes its
// DevTools connection only: the browser keeps running, since the login (its
// session cookies included) lives in that browser, and the harvest worker
// reuses it on the same port afterwards.
//
// It runs as background work (background_work.h). Stopping is cooperative,
// through an event of its own: request_stop reaches the browser start, the
// navigation, the pauses between two looks at the browser and the login
// probe. Delete the object once `finished` has come, or hand it to
// BackgroundWork::release (the destructor stops and waits for a thread that
// still runs).
#ifndef SG_GUI_LOGIN_WORKER_H_
#define SG_GUI_LOGIN_WORKER_H_

#include <memory>

#include <QString>

#include "core/base/config.h"
#include "core/page/block_hooks.h"
#include "gui/background_work.h"

namespace sg::gui {

class LoginWorker : public BackgroundJob {
  Q_OBJECT

 public:
  // Seconds between two looks at the browser's address.
  static constexpr double POLL_INTERVAL = core::LOGIN_WORKER_POLL_SECONDS;

  // `config` gives the browser (chrome_path, port, backend, profile
  // directory); it is copied. `probe_url`: a real store page that confirms
  // the login once the browser has left the login page; empty for none.
  explicit LoginWorker(const core::HarvestConfig& config, const QString& probe_url = QString(),
                       QObject* parent = nullptr);
  // Requests a stop and waits for a thread that is still running.
  ~LoginWorker() override;

  // From any thread.
  void request_stop() override;
  bool is_stopped() const;

  const QString& probe_url() const { return probe_url_; }

  // The pause between looks and the longest wait (LOGIN_WAIT_TIMEOUT), in
  // seconds; set before start().
  void set_timing(double poll_interval, double wait_timeout);

 signals:
  // A line for the harvest tab's log area; level 20 info, 30 warning, 40 error.
  void log_emitted(const QString& text, int level);
  // The login state line changed.
  void login_state(const QString& text, bool logged_in);
  // The browser is connected and shows this login page.
  void login_url_opened(const QString& url);
  // Exactly once, the last thing the thread does.
  void finished_login(bool ok);

 protected:
  void run() override;

 private:
  friend class LoginSignals;
  void page_opened(const QString& login_url);
  bool mark_success(const std::string& url);
  void cancelled();
  void log(const QString& text, int level = 20);

  core::HarvestConfig config_;
  QString probe_url_;
  std::shared_ptr<core::StopFlag> stop_;
  double poll_interval_ = POLL_INTERVAL;
  double wait_timeout_ = core::LOGIN_WAIT_TIMEOUT;
};

}  // namespace sg::gui

#endif  // SG_GUI_LOGIN_WORKER_H_
