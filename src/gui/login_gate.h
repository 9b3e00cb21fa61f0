// The harvest tab's login gate: the login state line, the start-up check of
// the profile's login cache, the buttons "去登录" and "我已登录，直接采集",
// and the login worker that opens the seller login page and waits for the
// person. The tab owns one and asks it whether a start is allowed.
//
// GUI thread only. At most one login worker exists; a new one starts only
// after the old one has finished (both would drive the same browser page).
// The worker runs as background work (background_work.h) and is handed to
// the owner when the gate goes away.
#ifndef SG_GUI_LOGIN_GATE_H_
#define SG_GUI_LOGIN_GATE_H_

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "core/base/config.h"
#include "gui/theme.h"

class QLabel;
class QPushButton;
class QWidget;

namespace sg::gui {

class LoginWorker;

class LoginGate : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    QWidget* dialog_parent = nullptr;  // the tab, for message boxes
    QLabel* state_label = nullptr;
    QPushButton* go_login = nullptr;
    QPushButton* force_login = nullptr;
    // The settings as the tab reads them (nothing when unreadable).
    std::function<std::optional<core::HarvestConfig>()> load_settings;
    // A store link that can confirm the login (empty for none).
    std::function<QString()> probe_link;
    // The start-up check runs on Qt's offscreen platform as well.
    bool check_offscreen = false;
  };

  LoginGate(Parts parts, QObject* parent);
  // A login worker still running is handed to the background work's owner.
  ~LoginGate() override;

  bool logged_in() const { return logged_in_; }
  // Why the start button is not usable while not logged in.
  const QString& start_hint() const { return start_hint_; }
  LoginWorker* worker() const { return worker_; }
  // The harvest runs: no login worker is started meanwhile.
  void set_harvest_running(bool running) { harvest_running_ = running; }

  // Once: first use opens the login page, a known profile lets the start go
  // on to the worker's probe, an unknown state asks the person.
  void check_at_start_up();
  // Ends a login worker quietly (its states no longer count): true when one
  // runs, and `browser_free` follows once it has ended.
  bool free_browser();
  // Before the window closes: no start-up check any more, no further login
  // worker, the running one asked to stop.
  void close();

 signals:
  void log_requested(const QString& text, int level);
  void status_requested(const QString& text);
  // The login state or the start hint changed.
  void state_changed();
  // The login worker has ended; the browser is free for a harvest.
  void browser_free();

 public slots:
  void go_login();
  void force_logged_in();

 private slots:
  void on_login_state(const QString& text, bool logged_in);
  void on_login_url_opened(const QString& url);
  void on_login_finished(bool ok);
  void on_worker_finished();

 private:
  void apply(const QString& text, bool logged_in, std::optional<StatusState> state = std::nullopt);
  void start_worker(std::optional<core::HarvestConfig> settings = std::nullopt);
  void log(const QString& text, int level);

  Parts parts_;
  QString start_hint_;
  bool logged_in_ = false;
  bool harvest_running_ = false;
  bool started_ = false;
  // The current login worker has not told a state yet; a cancelled one's
  // states no longer count and so owe none.
  bool state_owed_ = false;
  // The login worker until its thread has finished.
  LoginWorker* worker_ = nullptr;
  // A login worker to start once the current one has finished.
  std::optional<core::HarvestConfig> waiting_login_;
};

}  // namespace sg::gui

#endif  // SG_GUI_LOGIN_GATE_H_
