// The harvest tab's login gate: the state line, the start-up check of the
// profile's login cache and the login worker.
#include <exception>
#include <utility>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "core/base/config_loader.h"
#include "core/session/login_check.h"
#include "gui/dialogs.h"
#include "gui/harvest_tab.h"
#include "gui/log_handler.h"
#include "gui/login_worker.h"

namespace sg::gui {

// Turns a loading failure into an empty result plus a warning in the log area, so callers test the
// optional instead of catching. auto_login_check treats an empty result as an unknown login, and
// start_login_worker opens no page without settings. Exceptions not derived from std::exception
// pass through.
std::optional<core::HarvestConfig> HarvestTab::build_harvest_config() {
  try {
    return core::load_settings(config_path_).config;
  } catch (const std::exception& e) {
    append_log(QStringLiteral("（提示）没能读取 config.yaml（%1），本次使用代码默认配置。").arg(QString::fromStdString(e.what())),
               LOG_WARNING);
    return std::nullopt;
  }
}

// The flag and the label's look are separate: a given state overrides only the look. With (true,
// Unknown) logged_in_ is true while the label shows Unknown; without a state, true gives Ok and
// false gives Pending. The flag is stored first so that refresh_start_enabled runs with the new
// value.
void HarvestTab::apply_login_state(const QString& text, bool logged_in, std::optional<StatusState> state) {
  logged_in_ = logged_in;
  login_status_label_->setText(QStringLiteral("登录状态：") + text);
  set_state(login_status_label_, state ? *state : logged_in ? StatusState::Ok : StatusState::Pending);
  refresh_start_enabled();
}

void HarvestTab::auto_login_check() {
  if (login_started_) return;
  // Set before the exits below, so a second call does nothing, even when the first could not
  // determine the login.
  login_started_ = true;
  if (!options_.check_login_offscreen && QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    apply_login_state(QStringLiteral("未检查（无界面环境，已放行）"), true, StatusState::Unknown);
    return;
  }
  const std::optional<core::HarvestConfig> settings = build_harvest_config();
  if (settings && !settings->login_check) {
    apply_login_state(QStringLiteral("未检查（已按配置跳过）"), true, StatusState::Unknown);
    append_log(QStringLiteral("配置里 login_check=false，跳过登录闸门。"), LOG_INFO);
    return;
  }
  // Three outcomes: true, false, or empty when the settings could not be read, the profile path is
  // empty or the check threw. An empty optional equals neither true nor false, so it fails both
  // comparisons below and ends in the unknown case.
  std::optional<bool> first_use;
  if (settings) {
    try {
      const std::filesystem::path profile = settings->resolved_profile_dir();
      if (!profile.empty()) first_use = core::is_first_use(profile);
    } catch (const std::exception& e) {
      append_log(QStringLiteral("登录缓存检查失败：%1").arg(QString::fromStdString(e.what())), LOG_WARNING);
    }
  }
  if (first_use == true) {
    apply_login_state(QStringLiteral("未登录（首次使用或换了电脑）：已打开登录页，请用商家后台账号登录"), false);
    append_log(QStringLiteral("本地没有任何速卖通登录缓存（首次使用 / 换电脑），已打开商家登录页，请登录。"), LOG_INFO);
    start_login_worker(settings);
    return;
  }
  if (first_use == false) {
    apply_login_state(QStringLiteral("有浏览缓存，开始采集时会自动校验登录；若已失效会引导你登录"), true,
                      StatusState::Unknown);
    append_log(QStringLiteral("检测到本地浏览缓存（不代表已登录），未做硬性拦截；开始采集时会自动校验登录态。"), LOG_INFO);
    return;
  }
  apply_login_state(
      QStringLiteral("无法确认登录状态：请点「去登录」用商家后台账号登录，或点「我已登录，直接采集」放行"), false);
  start_btn_->setToolTip(QStringLiteral(
      "无法确认登录状态。请点「去登录」用商家后台账号登录；或点「我已登录，直接采集」放行。"));
  append_log(QStringLiteral("无法读取配置或 profile 目录，暂按「未登录」处理。若你确认已登录，可点「我已登录，直接采集」手动放行。"),
             LOG_WARNING);
  // Without settings, start_login_worker would read the same config again, so the person is left
  // with the buttons.
  if (settings) start_login_worker(settings);
}

void HarvestTab::start_login_worker(std::optional<core::HarvestConfig> settings) {
  if (running_) return;
  if (!settings) settings = build_harvest_config();
  if (!settings) {
    append_log(QStringLiteral("没有可用配置，无法自动打开登录页。可点「我已登录，直接采集」放行。"), LOG_WARNING);
    return;
  }
  if (login_worker_) {
    // The new one starts when the old one has finished; only the new one's
    // states count from now on.
    disconnect(login_worker_, &LoginWorker::login_state, this, &HarvestTab::on_login_state);
    login_state_owed_ = false;
    login_worker_->request_stop();
    // A later request overwrites an earlier waiting one, so at most one worker follows;
    // on_login_thread_finished picks it up.
    waiting_login_ = settings;
    return;
  }
  const ParsedLinks parsed = parse_store_urls();
  const QString probe = parsed.links.isEmpty() ? QString() : parsed.links.first();
  login_worker_ = new LoginWorker(*settings, probe, this);
  connect(login_worker_, &LoginWorker::log_emitted, this, &HarvestTab::on_log);
  connect(login_worker_, &LoginWorker::login_state, this, &HarvestTab::on_login_state);
  connect(login_worker_, &LoginWorker::login_url_opened, this, &HarvestTab::on_login_url_opened);
  connect(login_worker_, &LoginWorker::finished_login, this, &HarvestTab::on_login_finished);
  connect(login_worker_, &QThread::finished, this, &HarvestTab::on_login_thread_finished);
  go_login_btn_->setEnabled(false);
  // on_login_state clears this with the first state. If it is still set when on_login_finished
  // runs, the worker has not reported one.
  login_state_owed_ = true;
  login_worker_->start();
}

void HarvestTab::on_go_login() {
  if (running_) {
    dialogs().information(this, QStringLiteral("正在采集中"),
                          QStringLiteral("现在正在采集，请等这一轮跑完再重新登录（换账号 / 登录过期）。"));
    return;
  }
  apply_login_state(QStringLiteral("正在打开商家登录页…"), false);
  append_log(QStringLiteral("正在打开商家登录页，请在弹出的 Chrome 里登录速卖通…"), LOG_INFO);
  start_login_worker();
}

void HarvestTab::on_force_logged_in() {
  apply_login_state(QStringLiteral("已登录（用户手动确认）"), true, StatusState::Ok);
  append_log(QStringLiteral("用户手动确认已登录，已放行「开始采集」。"), LOG_WARNING);
}

void HarvestTab::on_login_state(const QString& text, bool logged_in) {
  login_state_owed_ = false;
  apply_login_state(text, logged_in);
  emit status_requested(QStringLiteral("登录状态：") + text);
}

void HarvestTab::on_login_url_opened(const QString& url) {
  append_log(QStringLiteral("已打开商家登录页：%1").arg(url.isEmpty() ? QStringLiteral("（由后台自动打开）") : url),
             LOG_INFO);
  emit status_requested(QStringLiteral("等待登录速卖通…"));
}

void HarvestTab::on_login_finished(bool ok) {
  // Read and cleared in one step. A worker that reported a state and then ended with ok false
  // finds false here, so its own text stays on the line.
  const bool state_owed = std::exchange(login_state_owed_, false);
  if (ok) {
    apply_login_state(QStringLiteral("已登录"), true);
    append_log(QStringLiteral("登录成功，现在可以点「开始采集」了。"), LOG_INFO);
  } else {
    // A worker that failed before telling any state would leave the line at
    // "正在打开商家登录页…" for good.
    if (state_owed) apply_login_state(QStringLiteral("登录流程已结束，尚未确认登录"), false, StatusState::Pending);
    append_log(QStringLiteral("登录流程结束（尚未确认登录）。可点「我已登录，直接采集」手动放行，或点「去登录」重试。"),
               LOG_WARNING);
  }
}

void HarvestTab::on_login_thread_finished() {
  if (login_worker_) {
    // QThread emits finished shortly before the thread has really ended. wait() lets it end first,
    // because destroying a QThread that is still running aborts the program.
    login_worker_->wait();
    login_worker_->deleteLater();
    login_worker_ = nullptr;
  }
  go_login_btn_->setEnabled(true);
  // What waited for the browser to be free.
  if (waiting_start_) {
    // Copied out because the reset destroys the stored value, and reset before the launch so that
    // the next login thread to finish does not launch the same start again.
    const PendingStart start = *waiting_start_;
    waiting_start_.reset();
    launch_worker(start);
  } else if (waiting_login_) {
    std::optional<core::HarvestConfig> settings = std::move(waiting_login_);
    // Moving out of an optional leaves it engaged, so without the reset the next login worker to
    // finish would start yet another.
    waiting_login_.reset();
    start_login_worker(std::move(settings));
  }
}

}  // namespace sg::gui
