// A long run costs the same per store at its end as at its start.
//
// BM_LongRun/<stores>: one harvest run, as the console runs it, over that
// many alike stores of the sample store (ten pages each, about 230 kept
// products per store), no delay, through a real headless Chromium, with the
// result file exported after every store. Reported: the wall time of the
// first ten and of the last ten stores (from a store's start to its export
// written) and their ratio (goal: at most 1.1), the same for the exports
// alone, pages and products, and whether the result file is byte for byte
// what a whole rewrite of the run's products gives (checked after every
// tenth store, outside the timed stretches, and at the end).
//
// BM_ExportAfterStore/<mode>: the export step alone on a real database
// growing by 233 products per store for 100 stores: mode 0 keeps the file in
// step (RunResultFile::update), mode 1 rewrites it whole each time, as
// exports did before. Reported: the first and last ten exports.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_chromium.h"
#include "core/harvest/harvest_run.h"
#include "core/store/exporter.h"
#include "core/store/run_result_file.h"
#include "core/store/storage.h"
#include "sample_store/sample_store.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace sg::core;

using sg::test::read_file;

// True when `csv` holds exactly what a whole rewrite of the run's products gives.
bool same_as_whole_rewrite(const fs::path& db, const std::string& run_id, const fs::path& csv) {
  const fs::path whole = csv.parent_path() / "whole_rewrite.csv";
  {
    StoreRepo repo(db, run_id);
    write_csv(repo.iter_products(), whole);
  }
  const bool same = read_file(whole) == read_file(csv);
  fs::remove(whole);
  return same;
}

double sum(const std::vector<double>& v, std::size_t from, std::size_t to) {
  return std::accumulate(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to), 0.0);
}

// Times each store from its start to its export, and each export alone.
class StoreClock : public HarvestObserver {
 public:
  std::vector<double> store_s, export_s;
  long long pages = 0;
  std::size_t rows = 0;
  fs::path csv;
  std::string run_id;
  fs::path db;
  bool identical = true;
  std::string error;

  void on_run_begun(const RunBegun& run) override {
    csv = run.csv_path;
    run_id = run.run_id;
  }
  void on_store_started(const StoreRef&) override { started_ = Clock::now(); }
  void on_store_finished(const StoreRef&, const StoreFinished& f) override {
    pages += f.progress.pages_done;
    finished_ = Clock::now();
  }
  void on_export_written(const fs::path&, std::size_t written) override {
    const auto now = Clock::now();
    rows = written;
    if (in_store_) {  // the export after a crawled store, not the closing one
      store_s.push_back(std::chrono::duration<double>(now - started_).count());
      export_s.push_back(std::chrono::duration<double>(now - finished_).count());
      in_store_ = false;
      if (store_s.size() % 10 == 0 && !same_as_whole_rewrite(db, run_id, csv)) identical = false;
    }
  }
  void on_store_crawling(const StoreRef&, const StoreState&) override { in_store_ = true; }
  void on_export_failed(const fs::path&, const std::string& e) override { error = e; }

 private:
  Clock::time_point started_, finished_;
  bool in_store_ = false;
};

void BM_LongRun(benchmark::State& state) {
  const int stores = static_cast<int>(state.range(0));
  sg::test::SampleStore::Options options;
  options.extra_stores = stores;
  sg::test::SampleStore store(options);

  for (auto _ : state) {
    const fs::path dir = sg::bench::fresh_dir("sg_bench_long_run");
    HarvestConfig config;
    config.port = sg::bench::chromium().port();
    config.chrome_path = (fs::path(SG_SOURCE_DIR) / "scripts" / "chromium-nosandbox").string();
    config.headless = true;
    config.delay = {0, 0};
    config.max_pages = sg::test::sample::kExtraStorePages;
    config.login_check = false;
    config.db_path = (dir / "harvest.db").string();
    config.out_csv = (dir / "result_{stamp}.csv").string();
    HarvestRunOptions run_options;
    for (int n = 1; n <= stores; ++n) run_options.store_urls.push_back(store.store_url("extra" + std::to_string(n)));

    StoreClock clock;
    clock.db = config.db_path;
    const auto start = Clock::now();
    const RunOutcome outcome = run_harvest(config, clock, run_options);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    if (outcome != RunOutcome::kCompleted || clock.store_s.size() != static_cast<std::size_t>(stores)) {
      state.SkipWithError(("the run did not take up every store " + clock.error).c_str());
      break;
    }
    const bool identical = clock.identical && same_as_whole_rewrite(clock.db, clock.run_id, clock.csv);
    if (!identical) state.SkipWithError("the result file differs from a whole rewrite");
    const std::size_t n = clock.store_s.size();
    const std::size_t ten = std::min<std::size_t>(10, n);
    state.counters["first10_s"] = sum(clock.store_s, 0, ten);
    state.counters["last10_s"] = sum(clock.store_s, n - ten, n);
    state.counters["last_to_first"] = sum(clock.store_s, n - ten, n) / sum(clock.store_s, 0, ten);
    state.counters["first10_export_ms"] = 1000 * sum(clock.export_s, 0, ten);
    state.counters["last10_export_ms"] = 1000 * sum(clock.export_s, n - ten, n);
    state.counters["pages"] = static_cast<double>(clock.pages);
    state.counters["products"] = static_cast<double>(clock.rows);
    state.counters["total_s"] = total;
    state.counters["csv_identical"] = identical ? 1 : 0;
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LongRun)->Arg(100)->Arg(30)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

Product bench_product(long long i) {
  const std::string n = std::to_string(i);
  return Product{"Harbor Electronics Wireless Earbuds with LED, Set of 4 #" + n,
                 "Consumer Electronics > Earphones & Headphones",
                 "$" + n + ".90",
                 "$" + n + "9.00",
                 n,
                 "不包邮",
                 "https://www.aliexpress.com/item/1005006" + n + ".html",
                 "https://ae01.alicdn.com/kf/S" + n + "abcdef0123456789.jpg"};
}

void BM_ExportAfterStore(benchmark::State& state) {
  const bool whole = state.range(0) == 1;
  constexpr int kStores = 100;
  constexpr int kPerStore = 233;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = sg::bench::fresh_dir("sg_bench_export");
    std::vector<double> export_s;
    {
      StoreRepo repo(dir / "harvest.db", "bench");
      repo.start_run("bench");
      RunResultFile file(dir / "result.csv");
      for (int s = 0; s < kStores; ++s) {
        std::vector<Product> kept;
        for (int i = 0; i < kPerStore; ++i) kept.push_back(bench_product(s * 1000LL + i));
        repo.save_products(kept, "store" + std::to_string(s));
        const auto start = Clock::now();
        if (whole) {
          write_csv(repo.iter_products(), dir / "result.csv");
        } else {
          file.update(repo);
        }
        export_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
    }
    state.counters["first10_ms"] = 1000 * sum(export_s, 0, 10);
    state.counters["last10_ms"] = 1000 * sum(export_s, kStores - 10, kStores);
    state.counters["last_to_first"] = sum(export_s, kStores - 10, kStores) / sum(export_s, 0, 10);
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExportAfterStore)->ArgName("whole")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
