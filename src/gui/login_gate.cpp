/*
 * Decides whether a harvest may start and keeps the state label, the start hint and the login
 * worker in step with that decision. Login state changes go through apply, which stores the flag,
 * restores the default hint, updates the label and emits state_changed. A login runs from
 * start_worker through the worker's signals to on_login_finished and on_worker_finished, which
 * drops the worker and emits browser_free. A harvest that needs the browser calls free_browser
 * first and, if that returns true, waits for this signal.
 */
#include "gui/login_gate.h"

#include <exception>
#include <utility>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "core/session/login_check.h"
#include "gui/dialogs.h"
#include "gui/log_handler.h"
#include "gui/login_worker.h"

namespace sg::gui {
namespace {

const QString kDefaultStartHint =
    QStringLiteral("请先点「去登录」，在弹出的 Chrome 里用商家后台账号登录速卖通，登录成功后这里会自动变成可点。");

}  // namespace

LoginGate::LoginGate(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), start_hint_(kDefaultStartHint) {
  connect(parts_.go_login, &QPushButton::clicked, this, &LoginGate::go_login);
  connect(parts_.force_login, &QPushButton::clicked, this, &LoginGate::force_logged_in);
  // Nobody can be connected to state_changed yet, so the owner has to read this first state
  // through logged_in() and start_hint().
  apply(QStringLiteral("未检查"), false, StatusState::Pending);
}

LoginGate::~LoginGate() {
  if (!worker_) return;
  // The connections are cut first so that the released worker, which may outlive the gate, cannot
  // call slots of a destroyed object. start_worker gives it no parent for the same reason: a
  // parent would delete it together with the gate.
  worker_->disconnect(this);
  background_work().release(worker_);
}

void LoginGate::log(const QString& text, int level) { emit log_requested(text, level); }

void LoginGate::apply(const QString& text, bool logged_in, std::optional<StatusState> state) {
  logged_in_ = logged_in;
  start_hint_ = kDefaultStartHint;
  parts_.state_label->setText(QStringLiteral("登录状态：") + text);
  set_state(parts_.state_label, state ? *state : logged_in ? StatusState::Ok : StatusState::Pending);
  emit state_changed();
}

void LoginGate::check_at_start_up() {
  if (started_) return;
  started_ = true;
  if (!parts_.check_offscreen && QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    apply(QStringLiteral("未检查（无界面环境，已放行）"), true, StatusState::Unknown);
    return;
  }
  const std::optional<core::HarvestConfig> settings = parts_.load_settings();
  if (settings && !settings->login_check) {
    apply(QStringLiteral("未检查（已按配置跳过）"), true, StatusState::Unknown);
    log(QStringLiteral("配置里 login_check=false，跳过登录闸门。"), LOG_INFO);
    return;
  }
  // Stays empty when the settings are unreadable, the profile path is empty or the check threw;
  // the code then falls through both comparisons to the unknown case. A plain test of the optional
  // would be wrong below, since one holding false also counts as true.
  std::optional<bool> first_use;
  if (settings) {
    try {
      const std::filesystem::path profile = settings->resolved_profile_dir();
      if (!profile.empty()) first_use = core::is_first_use(profile);
    } catch (const std::exception& e) {
      log(QStringLiteral("登录缓存检查失败：%1").arg(QString::fromStdString(e.what())), LOG_WARNING);
    }
  }
  if (first_use == true) {
    apply(QStringLiteral("未登录（首次使用或换了电脑）：已打开登录页，请用商家后台账号登录"), false);
    log(QStringLiteral("本地没有任何速卖通登录缓存（首次使用 / 换电脑），已打开商家登录页，请登录。"), LOG_INFO);
    start_worker(settings);
    return;
  }
  if (first_use == false) {
    apply(QStringLiteral("有浏览缓存，开始采集时会自动校验登录；若已失效会引导你登录"), true, StatusState::Unknown);
    log(QStringLiteral("检测到本地浏览缓存（不代表已登录），未做硬性拦截；开始采集时会自动校验登录态。"), LOG_INFO);
    return;
  }
  apply(QStringLiteral("无法确认登录状态：请点「去登录」用商家后台账号登录，或点「我已登录，直接采集」放行"), false);
  // Must follow apply, which puts the default hint back. state_changed is emitted again because
  // the signal from apply went out with the default text.
  start_hint_ = QStringLiteral("无法确认登录状态。请点「去登录」用商家后台账号登录；或点「我已登录，直接采集」放行。");
  emit state_changed();
  log(QStringLiteral(
          "无法读取配置或 profile 目录，暂按「未登录」处理。若你确认已登录，可点「我已登录，直接采集」手动放行。"),
      LOG_WARNING);
  if (settings) start_worker(settings);
}

void LoginGate::start_worker(std::optional<core::HarvestConfig> settings) {
  if (harvest_running_) return;
  if (!settings) settings = parts_.load_settings();
  if (!settings) {
    log(QStringLiteral("没有可用配置，无法自动打开登录页。可点「我已登录，直接采集」放行。"), LOG_WARNING);
    return;
  }
  if (worker_) {
    // The new one starts when the old one has finished; only the new one's
    // states count from now on.
    free_browser();
    waiting_login_ = settings;
    return;
  }
  worker_ = new LoginWorker(*settings, parts_.probe_link());
  connect(worker_, &LoginWorker::log_emitted, this, &LoginGate::log_requested);
  connect(worker_, &LoginWorker::login_state, this, &LoginGate::on_login_state);
  connect(worker_, &LoginWorker::login_url_opened, this, &LoginGate::on_login_url_opened);
  connect(worker_, &LoginWorker::finished_login, this, &LoginGate::on_login_finished);
  connect(worker_, &LoginWorker::finished, this, &LoginGate::on_worker_finished);
  parts_.go_login->setEnabled(false);
  state_owed_ = true;
  worker_->start();
}

// Only login_state is cut. The finished signal must stay connected, as on_worker_finished deletes
// the worker and announces the free browser. Clearing state_owed_ keeps an unsuccessful end from
// rewriting the label.
bool LoginGate::free_browser() {
  if (!worker_) return false;
  disconnect(worker_, &LoginWorker::login_state, this, &LoginGate::on_login_state);
  state_owed_ = false;
  worker_->request_stop();
  return true;
}

// With started_ set, a later check_at_start_up returns at once, and the emptied waiting_login_
// leaves on_worker_finished nothing to start.
void LoginGate::close() {
  started_ = true;
  waiting_login_.reset();
  if (worker_) worker_->request_stop();
}

void LoginGate::go_login() {
  if (harvest_running_) {
    dialogs().information(parts_.dialog_parent, QStringLiteral("正在采集中"),
                          QStringLiteral("现在正在采集，请等这一轮跑完再重新登录（换账号 / 登录过期）。"));
    return;
  }
  apply(QStringLiteral("正在打开商家登录页…"), false);
  log(QStringLiteral("正在打开商家登录页，请在弹出的 Chrome 里登录速卖通…"), LOG_INFO);
  start_worker();
}

void LoginGate::force_logged_in() {
  apply(QStringLiteral("已登录（用户手动确认）"), true, StatusState::Ok);
  log(QStringLiteral("用户手动确认已登录，已放行「开始采集」。"), LOG_WARNING);
}

void LoginGate::on_login_state(const QString& text, bool logged_in) {
  state_owed_ = false;
  apply(text, logged_in);
  emit status_requested(QStringLiteral("登录状态：") + text);
}

void LoginGate::on_login_url_opened(const QString& url) {
  log(QStringLiteral("已打开商家登录页：%1").arg(url.isEmpty() ? QStringLiteral("（由后台自动打开）") : url), LOG_INFO);
  emit status_requested(QStringLiteral("等待登录速卖通…"));
}

void LoginGate::on_login_finished(bool ok) {
  const bool state_owed = std::exchange(state_owed_, false);
  if (ok) {
    apply(QStringLiteral("已登录"), true);
    log(QStringLiteral("登录成功，现在可以点「开始采集」了。"), LOG_INFO);
  } else {
    // A worker that failed before telling any state would leave the line at
    // "正在打开商家登录页…" for good.
    if (state_owed) apply(QStringLiteral("登录流程已结束，尚未确认登录"), false, StatusState::Pending);
    log(QStringLiteral("登录流程结束（尚未确认登录）。可点「我已登录，直接采集」手动放行，或点「去登录」重试。"),
        LOG_WARNING);
  }
}

void LoginGate::on_worker_finished() {
  if (worker_) {
    worker_->deleteLater();
    worker_ = nullptr;
  }
  parts_.go_login->setEnabled(true);
  // What waited for the browser to be free: a harvest first (the tab's), else
  // the next login worker.
  std::optional<core::HarvestConfig> settings = std::move(waiting_login_);
  // A moved-from optional still counts as holding a value, so it is cleared explicitly.
  waiting_login_.reset();
  // worker_ is already null and the button enabled, so a directly connected slot can start a
  // harvest here. If it calls set_harvest_running(true), the test below drops the waiting login
  // instead of starting a second user of the browser.
  emit browser_free();
  if (settings && !harvest_running_) start_worker(std::move(settings));
}

}  // namespace sg::gui
