#include "gui/qt_text.h"
#include "gui/worker.h"

#include <exception>

#include "core/base/logging.h"
#include "core/base/os_text.h"
#include "core/harvest/harvest_run.h"
#include "core/page/anti_bot.h"
#include "core/store/store_queue.h"
#include "gui/log_handler.h"
#include "gui/worker_report.h"

namespace sg::gui {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("gui.worker");
  return instance;
}

using core::platform::path_to_utf8;

// The log bridge for the length of a run: every record of info and above,
// from any thread, re-emitted as the worker's log_emitted on the thread that
// logged it (a receiver on the GUI thread gets it queued).
class RunLogging {
 public:
  explicit RunLogging(HarvestWorker& worker) : handler_(std::make_shared<SignalLogHandler>(spdlog::level::info)) {
    quiet_noisy_loggers();
    // Direct: re-emitted at once on the logging thread. Nothing may log here,
    // as the record is being written under the log fan-out's lock.
    QObject::connect(handler_->log_signals(), &LogSignals::log_emitted, &worker, &HarvestWorker::log_emitted,
                     Qt::DirectConnection);
    install(handler_);
    if (core::log_level() > spdlog::level::info) core::set_log_level(spdlog::level::info);
  }
  ~RunLogging() { uninstall(handler_); }
  RunLogging(const RunLogging&) = delete;
  RunLogging& operator=(const RunLogging&) = delete;

 private:
  std::shared_ptr<SignalLogHandler> handler_;
};

}  // namespace

HarvestWorker::HarvestWorker(const core::HarvestConfig& config, const QStringList& store_urls, QObject* parent,
                             bool reuse_run)
    : BackgroundJob(parent), config_(config), reuse_run_(reuse_run), stop_(std::make_shared<core::StopFlag>()) {
  // The run reads each link (given_store_link) and keys it (normalize_store_url).
  for (const QString& url : store_urls) {
    if (!url.trimmed().isEmpty()) store_urls_.push_back(url.toStdString());
  }
  config_.stop_flag = [stop = stop_] { return stop->is_set(); };
  // A desktop retry names its stores itself (reuse_run); the failed-store
  // queue of the console's retry is not used here.
  config_.retry_failed = false;
}

HarvestWorker::~HarvestWorker() { end_before_destruction(); }

void HarvestWorker::request_stop() {
  stop_->set();
  if (auto h = handler()) h->abort();
}

bool HarvestWorker::is_stopped() const { return stop_->is_set(); }

void HarvestWorker::resolve_block() {
  if (auto h = handler()) h->resolve();
}

void HarvestWorker::skip_blocked_store() {
  if (auto h = handler()) h->give_up();
}

QString HarvestWorker::csv_path() const {
  std::lock_guard<std::mutex> lock(mu_);
  return qt(run_csv_.empty() ? path_to_utf8(config_.resolved_csv_path()) : run_csv_);
}

QString HarvestWorker::db_path() const { return qt(path_to_utf8(config_.resolved_db_path())); }

void HarvestWorker::set_run_csv(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  run_csv_ = path;
}

std::shared_ptr<core::WaitingBlockHandler> HarvestWorker::handler() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handler_;
}

void HarvestWorker::set_handler(std::shared_ptr<core::WaitingBlockHandler> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

void HarvestWorker::run() {
  {
    RunLogging logging(*this);
    logger()->info("采集线程启动");

    auto handler = std::make_shared<core::WaitingBlockHandler>(
        [this](const std::string& reason, const std::string& url) { emit block_required(qt(reason), qt(url)); },
        [this] { emit block_cleared(); }, stop_, config_.block_wait);
    set_handler(handler);
    // A stop requested before the handler existed only set the flag, which
    // the handler's wait reads.
    core::HarvestConfig config = config_;
    config.block_handler = handler;

    core::HarvestRunOptions options;
    options.store_urls = store_urls_;
    options.reuse_run = reuse_run_;
    options.login_before_run = true;
    options.export_failure_ends_run = false;
    options.skip_store_on_give_up = true;
    options.report_failed_stores_after_error = false;
    options.stop_launched_browser = true;
    options.stop = stop_;
    // The crawler's own page delay watches the stop flag (config.stop_flag).

    WorkerReport report(*this);
    try {
      core::run_harvest(config, report, options);
    } catch (const core::BlockAbort& e) {
      logger()->error("撞上反爬拦截，整轮终止：{}", e.what());
      stop_->set();
      emit error_occurred(qt(std::string("撞上反爬拦截，已停止整轮采集：") + e.what()));
    } catch (const core::UserInterrupt& e) {
      logger()->warn("采集被中断：{}", e.message());
    } catch (const std::exception& e) {
      logger()->error("采集线程异常终止\n{}", e.what());
      emit error_occurred(qt(std::string("采集异常：") + e.what()));
    } catch (...) {
      logger()->error("采集线程异常终止");
      emit error_occurred(QStringLiteral("采集异常：未知错误"));
    }
    set_handler(nullptr);
  }
  // After the bridge is gone: this line stays out of the harvest tab.
  logger()->info("采集线程结束");
}

}  // namespace sg::gui
