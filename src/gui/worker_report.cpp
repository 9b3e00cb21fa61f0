/*
 * Puts the events of a harvest run into words: signals for the interface, lines for the log, or
 * both. Along the way it keeps three pieces of the worker's state current: the result file's path,
 * the product total and the count of finished stores. They are set before the related signal goes
 * out, so a receiver that reads them back finds the new value. The path set at the run's
 * beginning, or when the file is moved, is what the closing signal later reports. A failure is
 * explained when the outcome arrives, and the closing summary follows separately.
 */
#include "gui/qt_text.h"
#include "gui/worker_report.h"

#include <algorithm>

#include "core/base/logging.h"
#include "core/base/os_text.h"
#include "core/base/text.h"
#include "gui/worker.h"

namespace sg::gui {
namespace {

using core::RunOutcome;

// Failed stores listed one by one in the log; the rest are only counted.
constexpr std::size_t kFailedStoresListed = 10;

// Created on the first call and kept for the life of the process; C++ makes that first call
// thread-safe. The reference therefore stays valid for callers.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("gui.worker");
  return instance;
}

using core::platform::path_to_utf8;

}  // namespace

QString failed_stores_text(int count) {
  return QStringLiteral("有 %1 家店铺采集失败，可到「结果」页一键重采").arg(count);
}

// The second argument, whether Chrome was reused, is left unnamed because the line reads the same
// either way.
void WorkerReport::on_browser_ready(int port, bool) { logger()->info("Chrome 就绪（端口 {}）", port); }

void WorkerReport::on_connected(int, std::string_view backend) {
  // An unnamed backend shows as "?". The explicit string_view gives both branches of the
  // conditional the same type.
  logger()->info("CDP 已连接，后端 = {}", backend.empty() ? std::string_view("?") : backend);
}

// Logs the result of the login check. It emits nothing: the one outcome that needs the person has
// its own event and signal.
void WorkerReport::on_login_checked(const core::LoginProbe& probe) {
  using Outcome = core::LoginProbe::Outcome;
  switch (probe.outcome) {
    case Outcome::logged_in:
      logger()->info("已登录，可直接采集。");
      break;
    case Outcome::failed:
      // A probe that failed proves nothing: the crawler's block handling
      // deals with a login page met later.
      logger()->warn("登录探针失败：{}", probe.error);
      // A failed probe gives two lines: the warning carries the technical error, this one tells
      // the person that the run goes on.
      logger()->info("页面被拦但原因不是登录（未知），交给后续反爬流程处理。");
      break;
    case Outcome::other_block:
      logger()->info("页面被拦但原因不是登录（{}），交给后续反爬流程处理。", probe.reason);
      break;
    case Outcome::login_required:
      break;  // on_login_required follows
  }
}

void WorkerReport::on_login_required(const std::string& login_url) {
  emit worker_.login_required(qt(login_url));
  logger()->warn("店铺页需要登录，请在弹出的 Chrome 里登录：{}", login_url);
}

void WorkerReport::on_login_detected(const std::string&) { logger()->info("检测到登录成功，开始采集。"); }

void WorkerReport::on_caught_up(const std::filesystem::path& csv_path, std::size_t rows) {
  logger()->info("上一轮采集未正常结束，已按库内商品补写其结果文件：{}（{} 行）", path_to_utf8(csv_path), rows);
}

void WorkerReport::on_run_begun(const core::RunBegun& run) {
  // Noted before anything is logged, so that csv_path() on the GUI thread stops answering with the
  // settings' path as soon as the run is known. The number of pruned rows is told for a new run
  // only.
  worker_.set_run_csv(path_to_utf8(run.csv_path));
  if (run.reused) {
    logger()->info("重采：结果补进本轮已用的文件 {}", path_to_utf8(run.csv_path));
  } else {
    logger()->info("本轮结果文件：{}（已清理历史轮次商品 {} 行）", path_to_utf8(run.csv_path), run.pruned);
  }
}

void WorkerReport::on_legacy_products(long long count) {
  if (count > 0) {
    logger()->info("库中有 {} 条升级前遗留商品（不属于任何一轮、不参与导出），已保留未删除。", count);
  }
}

void WorkerReport::on_queue_begun(const core::QueueBegun& queue) {
  logger()->info("店铺队列：{} 家 | 单店最多 {} 页 | 数据库 {}", queue.stores, queue.max_pages,
                 path_to_utf8(queue.db_path));
}

void WorkerReport::on_store_started(const core::StoreRef& store) {
  emit worker_.store_started(store.index, store.total, qt(store.url));
}

// A store done earlier still gets its store_finished, so the interface can move its row on, but
// done_stores_ is not raised for it here.
void WorkerReport::on_store_skipped(const core::StoreRef& store) {
  logger()->info("跳过（已完成）：{}", store.url);
  emit worker_.store_finished(store.index, store.total, qt(store.url), QStringLiteral("跳过（已完成）"));
}

// Builds the one-line summary by how the store ended. Being crawled is not enough to count as
// done: the status read back from the database decides.
void WorkerReport::on_store_finished(const core::StoreRef& store, const core::StoreFinished& finished) {
  std::string summary;
  switch (finished.end) {
    case core::StoreEnd::kCrawled:
      summary = finished.progress.describe();
      // The status may be absent, when reading it back failed; the comparison is then false and
      // the store is not counted. Both uncounted cases are logged at debug, below the info level
      // from which log_emitted passes records on.
      if (finished.status == core::STATUS_DONE) {
        ++worker_.done_stores_;
      } else if (finished.status) {
        logger()->debug("店铺未达 done（{}），不计入完成数：{}", core::to_text(*finished.status), store.url);
      } else {
        logger()->debug("回读店铺状态失败（不计入完成数）：{}", finished.error);
      }
      break;
    case core::StoreEnd::kGaveUp:
      summary = "跳过（" + finished.error + "）";
      break;
    case core::StoreEnd::kBlockAborted:
      summary = "终止（" + finished.error + "）";
      break;
  }
  // Emitted after the count was raised, so a receiver calling done_stores() finds this store
  // included.
  emit worker_.store_finished(store.index, store.total, qt(store.url), qt(summary));
}

void WorkerReport::on_page_progress(const std::string& url, int pages, int parsed, int kept) {
  emit worker_.page_progress(qt(url), pages, parsed, kept);
}

void WorkerReport::on_totals(long long total) {
  if (total < 0) return;  // counting failed: the last total stands
  // The signal carries an int, so a larger total is capped instead of wrapping to a negative
  // number: 3,000,000,000 is shown as 2,147,483,647.
  const int shown = static_cast<int>(std::min<long long>(total, INT32_MAX));
  worker_.totals_ = shown;
  emit worker_.totals_changed(shown);
}

void WorkerReport::on_export_written(const std::filesystem::path& csv_path, std::size_t rows) {
  logger()->info("CSV 已更新：{}（{} 行）", path_to_utf8(csv_path), rows);
}

void WorkerReport::on_export_failed(const std::filesystem::path&, const std::string& error) {
  logger()->error("导出 CSV 失败：{}", error);
  // error_occurred is sent here apart from the run's outcome, so a receiver must not take that
  // signal alone for the end of the run; `finished` marks the end.
  emit worker_.error_occurred(qt("导出 CSV 失败：" + error));
}

// Told in the log only. The noted result path stays as it is, since the rows are still meant for
// the same file.
void WorkerReport::on_export_held(const std::filesystem::path& csv_path) {
  logger()->warn("结果文件正被其它程序占用（多半是表格软件开着它）：{}，关掉它后会自动补写", path_to_utf8(csv_path));
}

void WorkerReport::on_export_moved(const std::filesystem::path& held, const std::filesystem::path& written,
                                   std::size_t) {
  // From here on csv_path(), and with it finished_all, names the file that was really written and
  // not the one held by another program.
  worker_.set_run_csv(path_to_utf8(written));
  logger()->warn("结果文件被其它程序占用：{}；本轮结果已另存到：{}", path_to_utf8(held), path_to_utf8(written));
}

void WorkerReport::on_failed_stores(const std::vector<core::StoreState>& stores) {
  // With 13 failed stores, ten are logged one by one and a last line counts the other 3. The
  // signal below still carries the links of all 13, which a retry needs.
  const std::size_t listed = std::min(stores.size(), kFailedStoresListed);
  for (std::size_t i = 0; i < listed; ++i) {
    // Stripped first, so that a note of nothing but blanks also counts as having no reason.
    std::string note(core::text::strip(stores[i].note));
    if (note.empty()) note = "无原因记录";
    logger()->warn("采集失败：{}（{}）", stores[i].url, note);
  }
  if (stores.size() > listed) logger()->warn("另有 {} 家失败店铺未逐条列出", stores.size() - listed);
  QStringList urls;
  for (const core::StoreState& store : stores) urls << qt(store.url);
  emit worker_.failed_stores(urls, static_cast<int>(stores.size()));
}

// Each known warning returns from its own case. Without a default, a compiler that checks enum
// switches can point out a value added later; until it gets a case, its bare error text is logged
// at the end.
void WorkerReport::on_warning(core::RunWarning warning, const std::string& error) {
  // The closing steps' troubles matter only to whoever debugs.
  switch (warning) {
    case core::RunWarning::kPruneFailed:
      logger()->warn("清理历史轮次商品失败（不影响本轮）：{}", error);
      return;
    case core::RunWarning::kLegacyCountFailed:
      logger()->warn("统计升级前遗留商品失败：{}", error);
      return;
    case core::RunWarning::kFailedStoresUnreadable:
      logger()->warn("读取失败店铺列表失败：{}", error);
      return;
    case core::RunWarning::kLoginPageFailed:
      logger()->warn("打开登录页失败：{}", error);
      return;
    case core::RunWarning::kFinishRunFailed:
      logger()->debug("标记本轮采集结束失败：{}", error);
      return;
    case core::RunWarning::kCloseBrowserFailed:
      logger()->debug("关闭浏览器失败：{}", error);
      return;
    case core::RunWarning::kStopBrowserFailed:
      logger()->debug("结束 Chrome 会话失败：{}", error);
      return;
  }
  logger()->warn("{}", error);
}

// Tells why a run failed. A block abort is reported here as an error and again by on_run_finished
// as a stop, so the interface gets both signals; an interruption is only logged.
void WorkerReport::on_outcome(RunOutcome outcome, const std::string& error) {
  switch (outcome) {
    case RunOutcome::kEmptyQueue:
      emit worker_.error_occurred(QStringLiteral("店铺队列为空：请在 stores.txt 里写入店铺 URL，或在界面里添加。"));
      break;
    case RunOutcome::kBrowserFailed:
      emit worker_.error_occurred(qt("启动 Chrome 失败：" + error));
      break;
    case RunOutcome::kConnectFailed:
      emit worker_.error_occurred(
          qt("连接 Chrome 失败（CDP 端口 " + std::to_string(worker_.config().port) + "）：" + error));
      break;
    case RunOutcome::kLoginFailed:
      emit worker_.error_occurred(QStringLiteral("未检测到登录：请在弹出的 Chrome 里登录速卖通，然后重新开始。"));
      break;
    case RunOutcome::kBlockAborted:
      emit worker_.error_occurred(qt("撞上反爬拦截，已停止整轮采集：" + error));
      break;
    case RunOutcome::kInterrupted:
      logger()->warn("采集被中断：{}", error);
      break;
    default:
      break;  // the end is told by on_run_finished; an unexpected failure by the worker
  }
}

void WorkerReport::on_run_finished(const core::RunSummary& summary) {
  // A stop while the browser was starting ends a run that never began: no
  // result file was written, none was due.
  const bool begun = !summary.csv_path.empty();
  // A run that never began reports 0 rows. The store count is a fraction in text: 3 done of 5
  // gives "3/5".
  const std::string rows = std::to_string(begun ? summary.rows : 0);
  const std::string done = std::to_string(summary.done_stores) + "/" + std::to_string(summary.total);
  switch (summary.outcome) {
    case RunOutcome::kCompleted:
      if (summary.failed_stores > 0) {
        logger()->info("全部完成：{} 家店铺成功，{} 家失败可重采，CSV {} 行", done, summary.failed_stores, rows);
      } else {
        logger()->info("全部完成：{} 家店铺成功，CSV {} 行", done, rows);
      }
      // The path is asked of the worker and not taken from the summary, so it follows a move noted
      // by on_export_moved.
      emit worker_.finished_all(summary.done_stores, static_cast<int>(summary.rows), worker_.csv_path());
      break;
    case RunOutcome::kStopped:
    case RunOutcome::kBlockAborted: {
      // A user's stop and a block abort share this wording. It is built as a QString because the
      // failed stores' part comes as one, and turned back into UTF-8 for the logger.
      QString note = qt("已停止：" + done + " 家店铺完成，CSV 共 " + rows + " 行（进度已入库，可续采）");
      if (summary.failed_stores > 0)
        note += QStringLiteral("；另") + failed_stores_text(static_cast<int>(summary.failed_stores));
      logger()->warn("{}", note.toStdString());
      emit worker_.stopped_done(note);
      break;
    }
    default:
      break;  // ended before crawling: error_occurred said why
  }
}

}  // namespace sg::gui
