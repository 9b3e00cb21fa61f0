#include "gui/login_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "core/base/clock.h"
#include "core/base/logging.h"
#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "core/page/stop_source.h"
#include "core/session/login_check.h"
#include "gui/log_handler.h"

namespace sg::gui {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("gui.login_worker");
  return instance;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Ends the run early with a reported failure (its lines are out already).
struct RunEnded {};

}  // namespace

LoginWorker::LoginWorker(const core::HarvestConfig& config, const QString& probe_url, QObject* parent)
    : QThread(parent), config_(config), probe_url_(probe_url.trimmed()), stop_(std::make_shared<core::StopFlag>()) {
  // The harvest's stop flag has no say here.
  config_.stop_flag = nullptr;
}

LoginWorker::~LoginWorker() {
  if (isRunning()) {
    request_stop();
    wait();
  }
}

void LoginWorker::request_stop() { stop_->set(); }

bool LoginWorker::is_stopped() const { return stop_->is_set(); }

void LoginWorker::set_timing(double poll_interval, double wait_timeout) {
  poll_interval_ = std::max(0.05, poll_interval);
  wait_timeout_ = std::max(0.0, wait_timeout);
}

void LoginWorker::log(const QString& text, int level) { emit log_emitted(text, level); }

void LoginWorker::run() {
  bool ok = false;
  std::unique_ptr<core::CdpBrowser> browser;
  const core::StopSource stop{[flag = stop_] { return flag->is_set(); }};
  const QString login_url = q(core::SELLER_LOGIN_URL());
  try {
    try {
      std::optional<std::filesystem::path> chrome;
      if (config_.chrome_path && !config_.chrome_path->empty()) chrome = *config_.chrome_path;
      // Headed, on the login page: a browser launched here opens there at once.
      core::ChromeSession session(chrome, config_.port, config_.resolved_profile_dir(), false,
                                  core::SELLER_LOGIN_URL());
      session.start(40.0, stop);
    } catch (const std::exception& e) {
      log(QStringLiteral("启动 Chrome 失败：%1").arg(q(e.what())), LOG_ERROR);
      emit login_state(QStringLiteral("启动浏览器失败：%1").arg(q(e.what())), false);
      throw RunEnded{};
    }
    try {
      browser = core::create_browser(config_.port, std::string(core::DEFAULT_HOST), config_.backend, stop);
    } catch (const std::exception& e) {
      log(QStringLiteral("连接浏览器失败：%1").arg(q(e.what())), LOG_ERROR);
      emit login_state(QStringLiteral("连接浏览器失败：%1").arg(q(e.what())), false);
      throw RunEnded{};
    }
    // A reused browser may show any page: the wait starts on the login page.
    browser->goto_url(core::SELLER_LOGIN_URL(), 60.0);
    emit login_url_opened(login_url);
    emit login_state(QStringLiteral("等待你在 Chrome 里登录…"), false);
    log(QStringLiteral("已在 Chrome 打开商家登录页，请用【商家后台账号】登录速卖通（扫码 / 账号密码 / 滑验证码都照做）。"));
    ok = wait_for_login(*browser);
  } catch (const RunEnded&) {
  } catch (const core::StopRequested&) {
    cancelled();
  } catch (const core::UserInterrupt&) {
    cancelled();
  } catch (const std::exception& e) {
    logger()->error("登录线程异常\n{}", e.what());
    log(QStringLiteral("登录流程异常：%1").arg(q(e.what())), LOG_ERROR);
  } catch (...) {
    logger()->error("登录线程异常");
    log(QStringLiteral("登录流程异常：未知错误"), LOG_ERROR);
  }
  if (browser) {
    try {
      browser->close();
    } catch (const std::exception& e) {
      logger()->debug("关闭 CDP 连接失败：{}", e.what());
    }
  }
  // The browser itself is never stopped: the login lives in it.
  emit finished_login(ok);
}

bool LoginWorker::wait_for_login(core::CdpBrowser& browser) {
  const auto deadline = core::deadline_after(wait_timeout_);
  for (;;) {
    // The stop reaches every pause and the probe's page load (StopRequested).
    const std::optional<std::string> url = core::wait_until_off_login(browser, deadline, poll_interval_);
    if (!url) {
      log(QStringLiteral("等待登录超时（%1 分钟）。").arg(wait_timeout_ / 60.0, 0, 'f', 0), LOG_WARNING);
      emit login_state(QStringLiteral("等待登录超时：可点「我已登录，直接采集」手动放行，或点「去登录」重试"), false);
      return false;
    }
    if (probe_url_.isEmpty() || core::probe_logged_in(browser, probe_url_.toStdString())) {
      return mark_success(*url);
    }
    log(QStringLiteral("页面已跳转但登录探针未通过，继续等待登录…"));
  }
}

bool LoginWorker::mark_success(const std::string& url) {
  log(QStringLiteral("检测到已登录（当前页：%1）。").arg(q(url).left(80)));
  emit login_state(QStringLiteral("已登录"), true);
  return true;
}

void LoginWorker::cancelled() {
  log(QStringLiteral("已取消等待登录。"), LOG_WARNING);
  emit login_state(QStringLiteral("已取消登录等待"), false);
}

}  // namespace sg::gui
