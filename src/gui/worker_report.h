// The harvest run as the desktop tells it: each event of the engine's run
// worded into the harvest worker's signals and the log lines of the harvest
// tab. Runs on the worker's thread; it only logs and emits.
#ifndef SG_GUI_WORKER_REPORT_H_
#define SG_GUI_WORKER_REPORT_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/harvest/harvest_run.h"

namespace sg::gui {

class HarvestWorker;

class WorkerReport final : public core::HarvestObserver {
 public:
  explicit WorkerReport(HarvestWorker& worker) : worker_(worker) {}

  void on_browser_ready(int port, bool reused) override;
  void on_connected(int port, std::string_view backend) override;
  void on_login_checked(const core::LoginProbe& probe) override;
  void on_login_required(const std::string& login_url) override;
  void on_login_detected(const std::string& url) override;
  void on_caught_up(const std::filesystem::path& csv_path, std::size_t rows) override;
  void on_run_begun(const core::RunBegun& run) override;
  void on_legacy_products(long long count) override;
  void on_queue_begun(const core::QueueBegun& queue) override;
  void on_store_started(const core::StoreRef& store) override;
  void on_store_skipped(const core::StoreRef& store) override;
  void on_store_finished(const core::StoreRef& store, const core::StoreFinished& finished) override;
  void on_page_progress(const std::string& url, int pages, int parsed, int kept) override;
  void on_totals(long long total) override;
  void on_export_written(const std::filesystem::path& csv_path, std::size_t rows) override;
  void on_export_failed(const std::filesystem::path& csv_path, const std::string& error) override;
  void on_export_held(const std::filesystem::path& csv_path) override;
  void on_export_moved(const std::filesystem::path& held, const std::filesystem::path& written,
                       std::size_t rows) override;
  void on_failed_stores(const std::vector<core::StoreState>& stores) override;
  void on_warning(core::RunWarning warning, const std::string& error) override;
  void on_outcome(core::RunOutcome outcome, const std::string& error) override;
  void on_run_finished(const core::RunSummary& summary) override;

 private:
  HarvestWorker& worker_;
};

}  // namespace sg::gui

#endif  // SG_GUI_WORKER_REPORT_H_
