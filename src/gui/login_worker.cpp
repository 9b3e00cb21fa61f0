/*
 * Runs one login wait on a background thread. run() hands core::log_in a request, an observer and
 * a stop source, then turns the returned end, or an exception, into log lines and login_state
 * signals. While the wait goes on, LoginSignals passes the flow's events to the same signals. Each
 * way through run() ends at the one finished_login emit, which carries true only after
 * End::kLoggedIn.
 */
#include "gui/login_worker.h"

#include <algorithm>
#include <exception>

#include "core/base/logging.h"
#include "core/page/stop_source.h"
#include "core/session/login_service.h"
#include "gui/log_handler.h"
#include "gui/qt_text.h"

namespace sg::gui {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("gui.login_worker");
  return instance;
}

}  // namespace

LoginWorker::LoginWorker(const core::HarvestConfig& config, const QString& probe_url, QObject* parent)
    : BackgroundJob(parent),
      config_(config),
      probe_url_(probe_url.trimmed()),
      stop_(std::make_shared<core::StopFlag>()) {
  // The harvest's stop flag has no say here.
  config_.stop_flag = nullptr;
}

// This belongs in the most derived destructor: once it returns, config_, stop_ and the other
// members that run() uses are destroyed, so a wait in a base destructor would come too late.
LoginWorker::~LoginWorker() { end_before_destruction(); }

void LoginWorker::request_stop() { stop_->set(); }

bool LoginWorker::is_stopped() const { return stop_->is_set(); }

// Floors both values: a poll interval of 0 becomes 0.05 s, which keeps the pause between looks
// from vanishing, and a timeout of -5 becomes 0. run() reads these plain doubles without a lock.
void LoginWorker::set_timing(double poll_interval, double wait_timeout) {
  poll_interval_ = std::max(0.05, poll_interval);
  wait_timeout_ = std::max(0.0, wait_timeout);
}

void LoginWorker::log(const QString& text, int level) { emit log_emitted(text, level); }

// The flow's events as the worker's signals and log lines.
class LoginSignals : public core::LoginObserver {
 public:
  explicit LoginSignals(LoginWorker& worker) : worker_(worker) {}
  void on_login_page_opened(const std::string& login_url) override { worker_.page_opened(qt(login_url)); }
  void on_probe_rejected(const std::string&) override {
    worker_.log(QStringLiteral("页面已跳转但登录探针未通过，继续等待登录…"));
  }

 private:
  LoginWorker& worker_;
};

void LoginWorker::page_opened(const QString& login_url) {
  emit login_url_opened(login_url);
  emit login_state(QStringLiteral("等待你在 Chrome 里登录…"), false);
  log(QStringLiteral(
      "已在 Chrome 打开商家登录页，请用【商家后台账号】登录速卖通（扫码 / 账号密码 / 滑验证码都照做）。"));
}

void LoginWorker::run() {
  bool ok = false;
  // The lambda holds its own shared_ptr, so the flag lives as long as any copy of this source.
  const core::StopSource stop{[flag = stop_] { return flag->is_set(); }};
  core::LoginRequest request;
  request.wait.timeout = wait_timeout_;
  request.wait.poll_seconds = poll_interval_;
  request.probe_url = probe_url_.toStdString();
  LoginSignals events(*this);
  using End = core::LoginAttempt::End;
  try {
    const core::LoginAttempt attempt = core::log_in(config_, request, events, stop);
    switch (attempt.end) {
      case End::kLoggedIn:
        ok = mark_success(attempt.url);
        break;
      case End::kBrowserFailed:
        log(QStringLiteral("启动 Chrome 失败：%1").arg(qt(attempt.error)), LOG_ERROR);
        emit login_state(QStringLiteral("启动浏览器失败：%1").arg(qt(attempt.error)), false);
        break;
      case End::kConnectFailed:
        log(QStringLiteral("连接浏览器失败：%1").arg(qt(attempt.error)), LOG_ERROR);
        emit login_state(QStringLiteral("连接浏览器失败：%1").arg(qt(attempt.error)), false);
        break;
      case End::kPageFailed:
        log(QStringLiteral("登录流程异常：%1").arg(qt(attempt.error)), LOG_ERROR);
        break;
      case End::kTimedOut:
        log(QStringLiteral("等待登录超时（%1 分钟）。").arg(wait_timeout_ / 60.0, 0, 'f', 0), LOG_WARNING);
        emit login_state(QStringLiteral("等待登录超时：可点「我已登录，直接采集」手动放行，或点「去登录」重试"), false);
        break;
    }
  } catch (const core::StopRequested&) {
    // A stop leaves ok false, so finished_login(false) still follows the cancelled state.
    cancelled();
  } catch (const core::UserInterrupt&) {
    cancelled();
  } catch (const std::exception& e) {
    logger()->error("登录线程异常\n{}", e.what());
    log(QStringLiteral("登录流程异常：%1").arg(qt(e.what())), LOG_ERROR);
  } catch (...) {
    logger()->error("登录线程异常");
    log(QStringLiteral("登录流程异常：未知错误"), LOG_ERROR);
  }
  // The connection is closed by now; the browser itself is never stopped:
  // the login lives in it.
  emit finished_login(ok);
}

// The address is cut to 80 characters for the log line only. The result is what run() reports
// through finished_login.
bool LoginWorker::mark_success(const std::string& url) {
  log(QStringLiteral("检测到已登录（当前页：%1）。").arg(qt(url).left(80)));
  emit login_state(QStringLiteral("已登录"), true);
  return true;
}

void LoginWorker::cancelled() {
  log(QStringLiteral("已取消等待登录。"), LOG_WARNING);
  emit login_state(QStringLiteral("已取消登录等待"), false);
}

}  // namespace sg::gui
