// A whole store harvest through a real headless Chromium: the sample store's
// 24-page all-items listing (paged by clicking its store pager), 20 pages,
// no delay, into a fresh SQLite file, then the result CSV.
//
// Reports pages per second and the share of the wall time the harvest spent
// outside the browser: page analysis (block check, card parsing, pager),
// filtering, database and CSV, measured around those calls. The rest is the
// browser loading, rendering and answering scripts. Goal: under 5 %.
//
// Beside it, in the same iterations, the floor: the bare browser work for the
// same 20 pages, as a plain CDP script does it (navigate, wait until the cards
// are in the page, read the HTML; then click the pager's next control, wait
// until the listing has changed, read the HTML). Reported per page for both,
// with the harvest's ratio to the floor. Goal: at most 1.5.
#include <chrono>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench_chromium.h"
#include "core/browser/cdp_client.h"
#include "core/harvest/crawler.h"
#include "core/store/exporter.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"
#include "sample_store/sample_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using sg::bench::chromium;
using sg::bench::fresh_dir;

// Resolves once a product card is in the page, watching the document.
constexpr const char* kCardsInPage = R"JS(new Promise((resolve) => {
  const has = () => document.querySelector("div.card-out-wrapper, div[exp_type='XRcmd-ItemExposure']");
  if (has()) { resolve(true); return; }
  new MutationObserver((_, o) => { if (has()) { o.disconnect(); resolve(true); } })
    .observe(document, { childList: true, subtree: true });
}))JS";

// Clicks the store pager's next control and resolves once the listing's first
// product link has changed.
constexpr const char* kClickAndAwaitChange = R"JS(new Promise((resolve) => {
  const first = () => { const a = document.querySelector("a[href*='/item/']"); return a ? a.href : ''; };
  const before = first();
  new MutationObserver((_, o) => { if (first() !== before) { o.disconnect(); resolve(true); } })
    .observe(document, { childList: true, subtree: true });
  document.querySelector("[data-step='1']").click();
}))JS";

// The floor: `pages` pages of the listing at `url` as a plain script reads them.
void read_pages_bare(sg::core::RawCdpBrowser& cdp, const std::string& url, int pages) {
  cdp.send("Page.navigate", {{"url", url}}, 30);
  // The first evaluation may still meet the document being replaced.
  for (int attempt = 0;; ++attempt) {
    try {
      cdp.evaluate_raw(kCardsInPage, 30);
      break;
    } catch (const sg::core::BrowserError&) {
      if (attempt == 20) throw;
    }
  }
  benchmark::DoNotOptimize(cdp.html());
  for (int page = 2; page <= pages; ++page) {
    cdp.evaluate_raw(kClickAndAwaitChange, 30);
    benchmark::DoNotOptimize(cdp.html());
  }
}

void BM_HarvestStore(benchmark::State& state) {
  using namespace sg::core;
  sg::test::SampleStore store;
  auto browser = create_browser(chromium().port(), "127.0.0.1", BrowserBackend::kRaw);
  auto& bare = dynamic_cast<RawCdpBrowser&>(*browser);
  const std::string url = normalize_store_url(store.store_url("long"));
  constexpr int kPages = 20;

  double wall = 0, analysis = 0, filtering = 0, database = 0, csv = 0, floor = 0;
  long long pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto floor_start = Clock::now();
    read_pages_bare(bare, sorted_store_url(url, HarvestConfig().sort_type), kPages);
    floor += std::chrono::duration<double>(Clock::now() - floor_start).count();
    const fs::path dir = fresh_dir("sg_bench_harvest");
    {
      StoreRepo repo(dir / "harvest.db", "bench");
      repo.start_run("bench", (dir / "result.csv").string());
      repo.upsert_store(url);
      HarvestConfig config;
      config.delay = {0, 0};
      config.max_pages = kPages;
      StoreCrawler crawler(*browser, repo, config);
      state.ResumeTiming();

      const auto start = Clock::now();
      const StoreProgress progress = crawler.crawl(url);
      const auto exported = Clock::now();
      write_csv(repo.iter_products(), dir / "result.csv");
      const auto end = Clock::now();

      state.PauseTiming();
      if (progress.pages_done != kPages) state.SkipWithError("the harvest did not read 20 pages");
      pages += progress.pages_done;
      wall += std::chrono::duration<double>(end - start).count();
      csv += std::chrono::duration<double>(end - exported).count();
      analysis += crawler.timings().analysis_seconds;
      filtering += crawler.timings().filter_seconds;
      database += crawler.timings().database_seconds;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.ResumeTiming();
  }
  browser->close();

  const double outside = analysis + filtering + database + csv;
  state.counters["pages_per_s"] = pages / wall;
  state.counters["outside_browser_pct"] = 100.0 * outside / wall;
  state.counters["analysis_pct"] = 100.0 * analysis / wall;
  state.counters["filter_pct"] = 100.0 * filtering / wall;
  state.counters["database_pct"] = 100.0 * database / wall;
  state.counters["csv_pct"] = 100.0 * csv / wall;
  const double harvest_per_page = (wall - csv) / pages;
  const double floor_per_page = floor / (static_cast<double>(state.iterations()) * kPages);
  state.counters["harvest_ms_per_page"] = 1000 * harvest_per_page;
  state.counters["floor_ms_per_page"] = 1000 * floor_per_page;
  state.counters["ratio_to_floor"] = harvest_per_page / floor_per_page;
}
BENCHMARK(BM_HarvestStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
