/*
 * Runs one harvest for the console and turns its outcome into a status number. The run reports its
 * progress to an observer, which prints ordinary progress through say and sends most warnings to
 * the logger. Outcomes that need an explanation are told in on_outcome, while the closing lines of
 * a completed run come from on_run_finished. The list of failed stores is printed by a function
 * outside the observer, so other console code can use it too.
 */
#include "cli/console_harvest.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/self_check.h"
#include "cli/terminal_dialogue.h"
#include "core/base/os_text.h"
#include "core/base/logging.h"
#include "core/base/text.h"
#include "core/base/utils.h"
#include "core/harvest/harvest_run.h"

namespace sg::cli {

namespace {

using core::RunOutcome;

// The parentheses matter: with braces this would be a string of two characters, not 68 dashes.
const std::string kRule(68, '-');
const std::string kDoubleRule(68, '=');

// The logger is fetched on first use, not at program start, and kept from then on.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("harvest");
  return instance;
}

// Plain console lines go through stdout with a flush, so that they keep
// their order with the log lines and survive a killed process. Texts from
// outside (store lines) cannot drive the terminal: control characters are
// shown escaped.
void say(const std::string& line) { std::cout << core::text::escape_controls(line, true) << std::endl; }

// Fixed to one decimal, so a delay of 2 to 5 reads "2.0~5.0s" in the queue line.
std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// "[2/7] "
std::string position(const core::StoreRef& store) {
  return "[" + std::to_string(store.index) + "/" + std::to_string(store.total) + "] ";
}

// The run as the console tells it.
class ConsoleReport : public core::HarvestObserver {
 public:
  void on_caught_up(const std::filesystem::path& csv_path, std::size_t rows) override {
    logger()->info("上一轮采集未正常结束，已按库内商品补写其结果文件：{}（{} 行）",
                   core::platform::path_to_utf8(csv_path), rows);
  }

  void on_caught_up_elsewhere(const std::string& error, const std::filesystem::path& csv_path, std::size_t) override {
    logger()->warn("上一轮的结果文件写不进去（{}），其商品已另存到：{}", error, core::platform::path_to_utf8(csv_path));
  }

  void on_run_begun(const core::RunBegun& run) override {
    // A reused run adds to an existing result file and returns here, so the pruned count is told
    // only for a new run.
    if (run.reused) {
      say("重采：结果补进 " + core::platform::path_to_utf8(run.csv_path));
      return;
    }
    say("本轮结果文件：" + core::platform::path_to_utf8(run.csv_path));
    if (run.pruned > 0) say("  （已清理历史轮次商品 " + std::to_string(run.pruned) + " 行）");
  }

  void on_legacy_products(long long count) override {
    // Zero is passed over in silence, so the note appears only when there are such rows.
    if (count > 0) {
      say("库中有 " + std::to_string(count) + " 条升级前遗留商品（不属于任何一轮、不参与导出），已保留未删除。");
    }
  }

  void on_queue_begun(const core::QueueBegun& queue) override {
    say("店铺队列：" + std::to_string(queue.stores) + " 家  |  单店最多 " + std::to_string(queue.max_pages) +
        " 页  |  页间延时 " + one_decimal(queue.delay.first) + "~" + one_decimal(queue.delay.second) + "s");
    say("数据库：" + core::platform::path_to_utf8(queue.db_path));
    say(kRule);
  }

  void on_store_skipped(const core::StoreRef& store) override {
    say(position(store) + "跳过（已完成）：" + core::truncate(store.url, 70));
  }

  void on_store_crawling(const core::StoreRef& store, const core::StoreState&) override {
    say(position(store) + core::truncate(store.url, 70));
  }

  void on_store_finished(const core::StoreRef&, const core::StoreFinished& finished) override {
    // Only a store that ended as kCrawled gets a progress line; any other end prints nothing here.
    if (finished.end == core::StoreEnd::kCrawled) say("  → " + finished.progress.describe());
  }

  void on_export_written(const std::filesystem::path& csv_path, std::size_t rows) override {
    say("  CSV 已更新：" + core::platform::path_to_utf8(csv_path) + "（" + std::to_string(rows) + " 行）");
  }

  void on_export_held(const std::filesystem::path& csv_path) override {
    // Logged as a warning and not as an error, because the file is written later once the other
    // program lets go of it.
    logger()->warn("结果文件正被其它程序占用（多半是表格软件开着它）：{}，关掉它后会自动补写",
                   core::platform::path_to_utf8(csv_path));
  }

  void on_export_moved(const std::filesystem::path& held, const std::filesystem::path& written, std::size_t) override {
    logger()->warn("结果文件被其它程序占用：{}；本轮结果已另存到：{}", core::platform::path_to_utf8(held),
                   core::platform::path_to_utf8(written));
  }

  void on_failed_stores(const std::vector<core::StoreState>& stores) override { print_failed_stores(stores); }

  // Each failure named here is logged with its error text and nothing is thrown, so telling a
  // warning does not itself stop the run.
  void on_warning(core::RunWarning warning, const std::string& error) override {
    switch (warning) {
      case core::RunWarning::kPruneFailed:
        logger()->warn("清理历史轮次商品失败（不影响本轮）：{}", error);
        break;
      case core::RunWarning::kLegacyCountFailed:
        logger()->warn("统计升级前遗留商品失败：{}", error);
        break;
      case core::RunWarning::kFailedStoresUnreadable:
        logger()->warn("读取失败店铺列表失败：{}", error);
        break;
      case core::RunWarning::kFinishRunFailed:
        logger()->warn("标记本轮采集结束失败：{}", error);
        break;
      default:
        break;  // closing the connection: the browser keeps running anyway
    }
  }

  void on_outcome(RunOutcome outcome, const std::string& error) override {
    switch (outcome) {
      case RunOutcome::kEmptyQueue:
        say("[X] 店铺队列为空：请在 stores.txt 里写入店铺 URL，或用 --store 传入。");
        break;
      case RunOutcome::kBrowserFailed:
      // Both failures print the error text as it was passed in, so that text has to make sense to
      // the user by itself.
      case RunOutcome::kConnectFailed:
        say("[X] " + error);
        break;
      case RunOutcome::kNothingToRetry:
        // Has no "[X]" mark, in line with status_of, which counts this outcome as a success.
        say("上一轮没有采集失败的店铺，无需重采。");
        break;
      case RunOutcome::kLoginFailed:
        say("[X] 未登录，终止。请重跑并在弹出的窗口里完成登录。");
        break;
      case RunOutcome::kBlockAborted:
        say("");
        say(kDoubleRule);
        say("⚠ 撞上反爬拦截，已终止整轮采集（未继续请求其它店铺）");
        say("  " + error);
        say("  进度已写入数据库，人工在浏览器里过掉验证后重新运行即可续采。");
        say("  若频繁触发，建议：加大 --delay、降低单次店铺数，或改用 --on-block wait。");
        say(kDoubleRule);
        break;
      case RunOutcome::kInterrupted:
      case RunOutcome::kStopped:
        say("\n⚠ 已中断。进度已写入数据库，重跑会自动续采。");
        break;
      default:
        break;  // an unexpected error is told by the console's entry
    }
  }

  void on_run_finished(const core::RunSummary& summary) override {
    // Other outcomes have their wording in on_outcome, and the completion text would contradict
    // it.
    if (summary.outcome != RunOutcome::kCompleted) return;
    say(kDoubleRule);
    say("全部完成。");
  }
};

// A block gets 2, apart from the general failure 1, so a calling script can tell the two. An
// outcome without a case of its own counts as a failure, so a new successful one must be added to
// the first group.
int status_of(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted:
    case RunOutcome::kNothingToRetry:
      return 0;
    case RunOutcome::kBlockAborted:
      return 2;
    case RunOutcome::kInterrupted:
    case RunOutcome::kStopped:
      return interrupted_status();
    default:
      return 1;
  }
}

}  // namespace

void print_failed_stores(const std::vector<core::StoreState>& failed) {
  say(kRule);
  say("本轮有 " + std::to_string(failed.size()) + " 家店铺采集失败：");
  // At most ten stores are listed. With 13 failures, ten are printed and the line after the loop
  // gives the other 3 as a count; with ten or fewer that line is left out.
  const std::size_t shown = std::min<std::size_t>(failed.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    std::string note(core::text::strip(failed[i].note));
    // A note of blanks only counts as empty once stripped, and is replaced by a text saying that
    // no reason was recorded.
    if (note.empty()) note = "（无原因记录）";
    say("  - " + core::truncate(failed[i].url, 70) + "  → " + note);
  }
  if (failed.size() > shown) {
    say("  …… 其余 " + std::to_string(failed.size() - shown) + " 家未列出（界面「结果」页可看全）");
  }
  say("  重采：界面「结果」页点「一键重采失败店铺」，或命令行加 --retry-failed 重采。");
}

int run_console_harvest(const core::HarvestConfig& config) {
  core::HarvestRunOptions options;
  // The run takes its login step as a callback. The lambda captures nothing, so it depends on no
  // local of this function.
  options.login_check = [](core::CdpBrowser& browser, const std::string& probe_url) {
    return ensure_logged_in(browser, probe_url);
  };
  ConsoleReport report;
  // The report is a local object passed by reference, so the run must be finished with it when
  // run_harvest returns.
  return status_of(core::run_harvest(config, report, options));
}

}  // namespace sg::cli
