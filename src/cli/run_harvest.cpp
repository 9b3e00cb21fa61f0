/*
 * Drives one harvest from the store list to the last export. The steps build on each other: the
 * queue is checked before a browser is started, the browser is connected before the database is
 * touched, and an unfinished earlier run gets its file written before its products are pruned. The
 * crawler then works through the stores one by one, sharing one browser connection and one repo
 * bound to the run id. However the store loop ends, the same closing steps follow, and the exit
 * status tells a normal end, a block and an interrupt apart.
 */
#include "cli/run_harvest.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/self_check.h"
#include "core/page/anti_bot.h"
#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "core/harvest/crawler.h"
#include "core/store/exporter.h"
#include "core/page/hooks.h"
#include "core/base/logging.h"
#include "core/store/store_queue.h"
#include "core/base/text.h"
#include "core/base/utils.h"

namespace sg::cli {

namespace {

const std::string kRule(68, '-');
const std::string kDoubleRule(68, '=');

// The logger is fetched at the first call, not during static initialisation, and the same one is
// handed out afterwards.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("harvest");
  return instance;
}

// Plain console lines go through stdout with a flush, so that they keep
// their order with the log lines and survive a killed process.
void say(const std::string& line) { std::cout << line << std::endl; }

// Keeps whole numbers in step with fractions: a delay range of 3 to 6.5 is shown as "3.0~6.5s".
std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// The run's browser connection, closed however the run ends; the browser
// itself keeps running for the next run.
struct BrowserConnection {
  std::unique_ptr<core::CdpBrowser> browser;
  ~BrowserConnection() { close(); }
  // Called by the closing steps and again by the destructor. The reset makes the second call do
  // nothing, and errors are swallowed because an exception leaving a destructor or a noexcept
  // function would end the program.
  void close() noexcept {
    if (!browser) return;
    try {
      browser->close();
    } catch (...) {
    }
    browser.reset();
  }
};

}  // namespace

// In a retry the given `stores` are ignored and the queue comes from the database alone. Its URLs
// go through the same normalisation as those of the store file, so both kinds of queue name a
// store the same way.
std::vector<std::string> select_stores(core::StoreRepo& repo, const core::HarvestConfig& config,
                                       const std::vector<std::string>& stores) {
  if (!config.retry_failed) return stores;
  std::vector<std::string> queue;
  for (const core::StoreState& state : repo.list_failed_stores()) {
    queue.push_back(core::normalize_store_url(state.url));
  }
  return queue;
}

std::optional<core::StoreState> prepare_store(core::StoreRepo& repo, const std::string& store_url,
                                              const core::HarvestConfig& config) {
  repo.upsert_store(store_url);
  std::optional<core::StoreState> state = repo.get_store(store_url);
  auto fresh = [&] {
    core::StoreState s;
    s.url = store_url;
    return s;
  };
  if (!state) state = fresh();
  // Comes before the done check on purpose: with resuming off, that check sees the fresh state and
  // not the stored one, so an earlier finish does not decide whether the store is skipped.
  if (!config.resume) {
    repo.reset_store(store_url);
    state = fresh();
  }
  if (state->status == core::STATUS_DONE) return std::nullopt;
  return state;
}

void export_run(core::StoreRepo& repo, const std::filesystem::path& csv_path) {
  const std::size_t count = core::write_csv(repo.iter_products(), csv_path);
  say("  CSV 已更新：" + csv_path.string() + "（" + std::to_string(count) + " 行）");
}

void report_failed_stores(core::StoreRepo& repo) {
  std::vector<core::StoreState> failed;
  // A failed read is only logged, because this runs in the middle of the closing steps and those
  // after it still have to be reached.
  try {
    failed = repo.list_failed_stores();
  } catch (const std::exception& e) {
    logger()->warn("读取失败店铺列表失败：{}", e.what());
    return;
  }
  if (failed.empty()) return;
  say(kRule);
  say("本轮有 " + std::to_string(failed.size()) + " 家店铺采集失败：");
  // With 23 failed stores, ten are listed and the closing line speaks of the other 13; with ten or
  // fewer that line is left out.
  const std::size_t shown = std::min<std::size_t>(failed.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    std::string note(core::text::strip(failed[i].note));
    if (note.empty()) note = "（无原因记录）";
    say("  - " + core::truncate(failed[i].url, 70) + "  → " + note);
  }
  if (failed.size() > shown) {
    say("  …… 其余 " + std::to_string(failed.size() - shown) + " 家未列出（界面「结果」页可看全）");
  }
  say("  重采：界面「结果」页点「一键重采失败店铺」，或命令行加 --retry-failed 重采。");
}

std::optional<std::size_t> catch_up_unfinished_run(const std::filesystem::path& db_path) {
  // Looked up through a repo of its own, closed at the end of the block: the run id needed to open
  // the second repo is not known until this one has answered.
  std::optional<core::RunRecord> latest;
  {
    core::StoreRepo repo(db_path);
    latest = repo.latest_run();
  }
  // Only the latest run can still hold products: every new run prunes the
  // others, so an older file must never be rewritten from what is left.
  if (!latest || !latest->finished_at.empty() || latest->run_id.empty() || latest->csv_path.empty()) {
    return std::nullopt;
  }
  core::StoreRepo repo(db_path, latest->run_id);
  const std::size_t rows = core::write_csv(repo.iter_products(), latest->csv_path);
  logger()->info("上一轮采集未正常结束，已按库内商品补写其结果文件：{}（{} 行）", latest->csv_path, rows);
  return rows;
}

int run_harvest(const core::HarvestConfig& config) {

  // 1. The queue.
  std::vector<std::string> stores;
  for (const std::string& url : core::load_stores(config.stores_file, config.store_urls)) {
    stores.push_back(core::normalize_store_url(url));
  }
  // A retry may start with an empty store list, since its queue is read from the database later
  // on.
  if (stores.empty() && !config.retry_failed) {
    say("[X] 店铺队列为空：请在 stores.txt 里写入店铺 URL，或用 --store 传入。");
    return 1;
  }

  // 2-3. The browser: reused when one listens on the port, else started.
  try {
    std::optional<std::filesystem::path> chrome;
    if (config.chrome_path) chrome = *config.chrome_path;
    // The session lives only inside this block. The connection made below finds the browser by its
    // port, so nothing of the session is needed after the start.
    core::ChromeSession session(chrome, config.port, config.resolved_profile_dir(), config.headless);
    session.start();
  } catch (const std::runtime_error& e) {
    say(std::string("[X] ") + e.what());
    return 1;
  }
  // Declared before the crawler and the repo, so on any way out it is destroyed after them and the
  // crawler does not outlive the browser it was given.
  BrowserConnection connection;
  try {
    connection.browser = core::create_browser(config.port, std::string(core::DEFAULT_HOST), config.backend);
  } catch (const core::BrowserError& e) {
    say(std::string("[X] ") + e.what());
    return 1;
  }
  core::CdpBrowser& browser = *connection.browser;

  // 4-5. A retry continues the previous run; anything else is a new run.
  const std::filesystem::path db_path = config.resolved_db_path();
  std::optional<core::RunRecord> previous;
  {
    core::StoreRepo probe(db_path);
    previous = probe.latest_run();
  }
  // A retry with no earlier run, or one lacking its id or file path, falls through to a new run;
  // the failed stores are still queued, but their products go to a new file.
  const bool reused = config.retry_failed && previous && !previous->run_id.empty() &&
                      !previous->csv_path.empty();
  core::RunContext run;
  if (reused) {
    run.run_id = previous->run_id;
    run.csv_path = previous->csv_path;
  } else {
    // Before the new run picks its file name (so that the two can never share
    // one) and prunes the older products.
    catch_up_unfinished_run(db_path);
    run = config.new_run();
  }

  // 6-7. Record the run and report it.
  core::StoreRepo repo(db_path, run.run_id);
  repo.start_run(run.run_id, run.csv_path.string());
  if (reused) {
    say("重采：结果补进 " + run.csv_path.string());
  } else {
    // Pruning is housekeeping: if it fails, the count stays 0, a warning is logged and the harvest
    // goes on.
    long long deleted = 0;
    try {
      deleted = repo.prune_other_runs();
    } catch (const std::exception& e) {
      logger()->warn("清理历史轮次商品失败（不影响本轮）：{}", e.what());
    }
    say("本轮结果文件：" + run.csv_path.string());
    if (deleted > 0) say("  （已清理历史轮次商品 " + std::to_string(deleted) + " 行）");
    long long legacy = 0;
    try {
      legacy = repo.count_legacy_products();
    } catch (const std::exception& e) {
      logger()->warn("统计升级前遗留商品失败：{}", e.what());
    }
    if (legacy > 0) {
      say("库中有 " + std::to_string(legacy) + " 条升级前遗留商品（不属于任何一轮、不参与导出），已保留未删除。");
    }
  }

  // 8. The crawler and the queue.
  core::StoreCrawler crawler(browser, repo, config);
  // The queue is fixed before the first crawl, so a store that fails again during a retry is not
  // queued a second time.
  const std::vector<std::string> queue = select_stores(repo, config, stores);
  // The wait between pages notices Ctrl+C within a quarter of a second.
  core::ScopedPageDelay interruptible_delay(core::interruptible_random_delay);

  // The order matters: export and report read from the repo, so it is closed last. The run is
  // marked finished only after the export; if the export throws, the mark is not set here, and an
  // unfinished latest run is what the next new run catches up on.
  auto close_run = [&] {
    export_run(repo, run.csv_path);
    report_failed_stores(repo);
    try {
      repo.finish_run(run.run_id);
    } catch (const std::exception& e) {
      logger()->warn("标记本轮采集结束失败：{}", e.what());
    }
    connection.close();
    repo.close();
  };

  // 9. The protected stretch: the closing steps run however it ends.
  int status = 0;
  // Separates a loop that went through the whole queue from an empty retry queue, which also
  // leaves the status at 0 but must not announce that everything is done.
  bool completed = false;
  try {
    // Wrapped in a lambda so that its early returns leave only the protected stretch. A plain
    // return from the function would skip the closing steps.
    [&] {
      if (queue.empty()) {
        say("上一轮没有采集失败的店铺，无需重采。");
        return;
      }
      // The first store of the queue serves as the probe page, which is why the empty queue has to
      // be ruled out before this.
      if (config.login_check && !ensure_logged_in(browser, queue.front())) {
        say("[X] 未登录，终止。请重跑并在弹出的窗口里完成登录。");
        status = 1;
        return;
      }
      say("店铺队列：" + std::to_string(queue.size()) + " 家  |  单店最多 " +
          std::to_string(config.max_pages) + " 页  |  页间延时 " + one_decimal(config.delay.first) + "~" +
          one_decimal(config.delay.second) + "s");
      say("数据库：" + repo.db_path().string());
      say(kRule);
      const std::string total = std::to_string(queue.size());
      for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::string& url = queue[i];
        const std::string index = "[" + std::to_string(i + 1) + "/" + total + "] ";
        // An empty state means the store is done; it still uses up its number, so with 12 stores
        // the third is "[3/12] " whether crawled or skipped.
        std::optional<core::StoreState> state = prepare_store(repo, url, config);
        if (!state) {
          say(index + "跳过（已完成）：" + core::truncate(url, 70));
          continue;
        }
        say(index + core::truncate(url, 70));
        core::StoreProgress progress = crawler.crawl(url, state);
        say("  → " + progress.describe());
        // Rewrites the result file after each crawled store, so a killed process leaves a file
        // that reaches up to the last export. The closing export runs regardless of this setting.
        if (config.export_every_store) export_run(repo, run.csv_path);
      }
      completed = true;
    }();
  } catch (const core::BlockAbort& e) {
    say("");
    say(kDoubleRule);
    say("⚠ 撞上反爬拦截，已终止整轮采集（未继续请求其它店铺）");
    say(std::string("  ") + e.what());
    say("  进度已写入数据库，人工在浏览器里过掉验证后重新运行即可续采。");
    say("  若频繁触发，建议：加大 --delay、降低单次店铺数，或改用 --on-block wait。");
    say(kDoubleRule);
    status = 2;
  } catch (const core::UserInterrupt&) {
    say("\n⚠ 已中断。进度已写入数据库，重跑会自动续采。");
    status = 130;
  } catch (...) {
    close_run();
    throw;
  }

  // 11. Closing steps.
  close_run();
  if (completed && status == 0) {
    say(kDoubleRule);
    say("全部完成。");
  }
  return status;
}

}  // namespace sg::cli
