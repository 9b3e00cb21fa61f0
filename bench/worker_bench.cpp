// The desktop's harvest worker through a real headless Chromium against the
// sample store, with a Qt event loop on this (the GUI) thread receiving its
// signals as the harvest tab would:
//
//  - BM_WorkerOverConsole: the same stores harvested by the console's run and
//    by the worker, alternately, in one browser. Pages per second and CPU of
//    this process per page for each, and the worker's ratios over the
//    console. Goal: at most 1.1.
//  - BM_GuiThreadStall: a harvest shown by a receiver that appends every log
//    line to a QPlainTextEdit and updates labels, with a timer probe on the
//    GUI thread; the longest gap between two probe ticks beyond the probe's
//    interval. Goal: under 50 ms.
//  - BM_StopLatency: how soon a stop ends the store (and the run) in a page
//    delay, while the store holds a page, and in a block wait. Goal: the store
//    within 0.25 s of the stop.
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <spdlog/sinks/ostream_sink.h>

#include "bench_chromium.h"
#include "cli/console_harvest.h"
#include "core/base/logging.h"
#include "core/store/storage.h"
#include "gui/worker.h"
#include "sample_store/sample_store.h"

namespace {

namespace fs = std::filesystem;
using sg::gui::HarvestWorker;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

sg::core::HarvestConfig bench_config(const fs::path& dir, int max_pages) {
  sg::core::HarvestConfig config;
  config.port = sg::bench::chromium().port();
  config.chrome_path = (fs::path(SG_SOURCE_DIR) / "scripts" / "chromium-nosandbox").string();
  config.headless = true;
  config.delay = {0, 0};
  config.max_pages = max_pages;
  config.login_check = false;
  config.stores_file = (dir / "stores.txt").string();
  config.db_path = (dir / "harvest.db").string();
  config.out_csv = (dir / "result_{stamp}.csv").string();
  return config;
}

int pages_done(const fs::path& db) {
  sg::core::StoreRepo repo(db);
  int pages = 0;
  for (const auto& store : repo.list_stores()) pages += store.pages_done;
  return pages;
}

struct Cost {
  double wall = 0;
  double cpu = 0;
  int pages = 0;
};

// The console program's run, its lines and log lines written to memory.
Cost console_run(sg::core::HarvestConfig config, const std::vector<std::string>& urls) {
  config.store_urls = urls;
  std::ostringstream swallowed;
  std::streambuf* out = std::cout.rdbuf(swallowed.rdbuf());
  auto log_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(swallowed);
  log_sink->set_pattern(sg::core::kLogPattern);
  sg::core::add_log_sink(log_sink);
  const double cpu = process_cpu_seconds();
  const auto start = Clock::now();
  sg::cli::run_console_harvest(config);
  Cost cost{seconds_since(start), process_cpu_seconds() - cpu, 0};
  sg::core::remove_log_sink(log_sink);
  std::cout.rdbuf(out);
  cost.pages = pages_done(config.resolved_db_path());
  return cost;
}

// What the harvest tab shows: every log line appended, the progress labels
// set. Lives on the GUI thread.
class Display {
 public:
  explicit Display(HarvestWorker& worker) {
    log_.setMaximumBlockCount(5000);
    log_.show();
    status_.show();
    QObject::connect(&worker, &HarvestWorker::log_emitted, &log_,
                     [this](const QString& text, int) { log_.appendPlainText(text), ++lines; });
    QObject::connect(&worker, &HarvestWorker::store_started, &status_, [this](int i, int n, const QString& url) {
      status_.setText(QString("店铺进度：%1 / %2 家 %3").arg(i).arg(n).arg(url));
    });
    QObject::connect(
        &worker, &HarvestWorker::page_progress, &status_, [this](const QString&, int page, int parsed, int kept) {
          status_.setText(QString("当前页码：第 %1 页 本店解析 %2 条 / 入库 %3 条").arg(page).arg(parsed).arg(kept));
        });
    QObject::connect(&worker, &HarvestWorker::totals_changed, &status_,
                     [this](int total) { status_.setText(QString("累计入库 %1 条").arg(total)); });
    QObject::connect(&worker, &HarvestWorker::store_finished, &status_,
                     [this](int, int, const QString&, const QString& s) { status_.setText(s); });
  }
  int lines = 0;

 private:
  QPlainTextEdit log_;
  QLabel status_;
};

// Starts the job and runs the event loop until its `finished` has been
// received.
void run_to_end(sg::gui::BackgroundJob& job) {
  QEventLoop loop;
  QObject::connect(&job, &sg::gui::BackgroundJob::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
}

// A receiver that only takes every signal in, as the console's lines are
// only written out: what the worker itself costs.
void take_in(HarvestWorker& worker, QObject& receiver, long long& signals_received) {
  auto count = [&signals_received] { ++signals_received; };
  QObject::connect(&worker, &HarvestWorker::log_emitted, &receiver, count);
  QObject::connect(&worker, &HarvestWorker::store_started, &receiver, count);
  QObject::connect(&worker, &HarvestWorker::store_finished, &receiver, count);
  QObject::connect(&worker, &HarvestWorker::page_progress, &receiver, count);
  QObject::connect(&worker, &HarvestWorker::totals_changed, &receiver, count);
  QObject::connect(&worker, &HarvestWorker::finished_all, &receiver, count);
}

// The worker's run, its signals received on this thread, shown in a Display
// or only taken in.
Cost worker_run(const sg::core::HarvestConfig& config, const std::vector<std::string>& urls, bool show,
                int* lines = nullptr) {
  QStringList links;
  for (const auto& url : urls) links << QString::fromStdString(url);
  HarvestWorker worker(config, links);
  std::unique_ptr<Display> display;
  QObject receiver;
  long long received = 0;
  if (show) {
    display = std::make_unique<Display>(worker);
  } else {
    take_in(worker, receiver, received);
  }
  const double cpu = process_cpu_seconds();
  const auto start = Clock::now();
  run_to_end(worker);
  Cost cost{seconds_since(start), process_cpu_seconds() - cpu, pages_done(config.resolved_db_path())};
  if (lines && display) *lines = display->lines;
  return cost;
}

void BM_WorkerOverConsole(benchmark::State& state) {
  sg::test::SampleStore store;
  const std::vector<std::string> urls = {store.store_url("long"), store.store_url("url")};
  Cost console, worker;
  bool console_first = true;
  for (auto _ : state) {
    const fs::path a = sg::bench::fresh_dir("sg_bench_console");
    const fs::path b = sg::bench::fresh_dir("sg_bench_worker");
    // Taking turns at going first, so that neither always meets a warmer browser.
    Cost c, w;
    if (console_first) c = console_run(bench_config(a, 20), urls);
    w = worker_run(bench_config(b, 20), urls, false);
    if (!console_first) c = console_run(bench_config(a, 20), urls);
    console_first = !console_first;
    if (c.pages != w.pages || c.pages == 0) state.SkipWithError("the two runs read different pages");
    console.wall += c.wall, console.cpu += c.cpu, console.pages += c.pages;
    worker.wall += w.wall, worker.cpu += w.cpu, worker.pages += w.pages;
    std::error_code ec;
    fs::remove_all(a, ec);
    fs::remove_all(b, ec);
  }
  state.counters["console_pages_per_s"] = console.pages / console.wall;
  state.counters["worker_pages_per_s"] = worker.pages / worker.wall;
  state.counters["console_cpu_ms_per_page"] = 1000.0 * console.cpu / console.pages;
  state.counters["worker_cpu_ms_per_page"] = 1000.0 * worker.cpu / worker.pages;
  state.counters["time_ratio"] = (worker.wall / worker.pages) / (console.wall / console.pages);
  state.counters["cpu_ratio"] = (worker.cpu / worker.pages) / (console.cpu / console.pages);
}
BENCHMARK(BM_WorkerOverConsole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_GuiThreadStall(benchmark::State& state) {
  sg::test::SampleStore store;
  const std::vector<std::string> urls = {store.store_url("long"), store.store_url("url"), store.store_url("click"),
                                         store.store_url("small")};
  constexpr int kProbeMs = 2;
  double worst = 0;
  long long lines = 0, ticks = 0;
  for (auto _ : state) {
    const fs::path dir = sg::bench::fresh_dir("sg_bench_stall");
    QElapsedTimer since_tick;
    double longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      longest = std::max(longest, since_tick.nsecsElapsed() / 1e6 - kProbeMs);
      since_tick.restart();
      ++ticks;
    });
    since_tick.start();
    probe.start(kProbeMs);
    int run_lines = 0;
    worker_run(bench_config(dir, 30), urls, true, &run_lines);
    probe.stop();
    worst = std::max(worst, longest);
    lines += run_lines;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  state.counters["longest_stall_ms"] = worst;
  state.counters["log_lines"] = static_cast<double>(lines) / state.iterations();
  state.counters["probe_ticks"] = static_cast<double>(ticks) / state.iterations();
}
BENCHMARK(BM_GuiThreadStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// arg 0: in a page delay; 1: while the store holds page 2; 2: in a block wait.
void BM_StopLatency(benchmark::State& state) {
  const int where = static_cast<int>(state.range(0));
  double to_store_end = 0, to_finished = 0;
  for (auto _ : state) {
    sg::test::SampleStore store;
    const fs::path dir = sg::bench::fresh_dir("sg_bench_stop");
    sg::core::HarvestConfig config = bench_config(dir, 10);
    if (where == 0) config.delay = {30, 30};
    if (where == 1) store.add_rule("slow?store=small&page=2&seconds=60");
    if (where == 2) store.add_rule("captcha?store=small&page=1");
    HarvestWorker worker(config, {QString::fromStdString(store.store_url("small"))});
    bool store_ended = false;
    Clock::time_point asked{}, store_end{}, end{};
    bool stop_sent = false;
    auto stop = [&] {
      if (stop_sent) return;
      stop_sent = true;
      asked = Clock::now();
      worker.request_stop();
    };
    QObject::connect(&worker, &HarvestWorker::page_progress, [&](const QString&, int pages, int, int) {
      if (where == 0 && pages == 1) stop();
    });
    QObject::connect(&worker, &HarvestWorker::block_required, [&] { stop(); });
    QObject::connect(&worker, &HarvestWorker::store_finished, [&] {
      store_ended = true;
      store_end = Clock::now();
    });
    QObject::connect(&worker, &HarvestWorker::finished, [&] { end = Clock::now(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (where == 1 && store.pages_opened("small").size() >= 2) stop();
    });
    poll.start(5);
    run_to_end(worker);
    if (!stop_sent || !store_ended) state.SkipWithError("the stop never came to the store");
    to_store_end += std::chrono::duration<double>(store_end - asked).count();
    to_finished += std::chrono::duration<double>(end - asked).count();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  state.counters["stop_to_store_end_ms"] = 1000.0 * to_store_end / state.iterations();
  state.counters["stop_to_finished_ms"] = 1000.0 * to_finished / state.iterations();
}
BENCHMARK(BM_StopLatency)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
