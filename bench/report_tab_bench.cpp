// The result tab's store report for a large run: 200 stores and 40,000
// products, read from the database, put into the sortable table and the bar
// chart and painted once, as a refresh of the tab does. Goal: under 1 s.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QTableWidget>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "core/store/storage.h"
#include "gui/store_report_view.h"

namespace {

namespace fs = std::filesystem;
using sg::core::Product;

constexpr int kStores = 200;
// Keep this a multiple of 4: each store is filled in four pages of kProductsPerStore / 4, so 202
// would still store only 200 products while the "products" counter reported 202 per store.
constexpr int kProductsPerStore = 200;
const std::string kRun = "20240701120000000000000002";

// The static initialiser fills the database on the first call; later calls return the same path.
const fs::path& report_db() {
  static const fs::path db = [] {
    const fs::path base = fs::path(SG_BINARY_DIR) / "bench-scratch";
    fs::create_directories(base);
    std::string pattern = (base / "report-XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, so from here on `pattern` names the
    // directory created.
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] { fs::remove_all(report_db().parent_path()); });
    const fs::path path = fs::path(pattern) / "harvest.db";
    sg::core::StoreRepo repo(path, kRun);
    repo.start_run(kRun, (fs::path(pattern) / "result_1.csv").string());
    // Runs on across pages and stores, so titles and links stay distinct: store 1 starts at 200.
    long long id = 0;
    for (int s = 0; s < kStores; ++s) {
      const std::string url = "https://www.aliexpress.com/store/" + std::to_string(1100000 + s);
      repo.upsert_store(url);
      for (int page = 0; page < 4; ++page) {
        std::vector<Product> kept;
        for (int i = 0; i < kProductsPerStore / 4; ++i, ++id)
          kept.push_back({"Desk lamp #" + std::to_string(id), "家居>灯具", "$12.90", "$20.00", "31", "不包邮",
                          "https://www.aliexpress.com/item/10050" + std::to_string(id) + ".html", ""});
        // One batch per page commits its products and its page record together.
        sg::core::StoreRepo::Batch batch(repo);
        repo.save_products(kept, url);
        // The figures vary by store and repeat every 30: store 0 records 60 and 0, store 29
        // records 89 and 29.
        repo.record_run_page(url, 60 + s % 30, static_cast<int>(kept.size()), {.price = s % 30}, kept);
        batch.commit();
      }
    }
    return path;
  }();
  return db;
}

void BM_ReportOf200Stores(benchmark::State& state) {
  // Fetched before the loop, so filling the database is not timed.
  const fs::path& db = report_db();
  sg::gui::StoreReportSection section;
  section.resize(1100, 700);
  section.show();
  for (auto _ : state) {
    QEventLoop loop;
    QObject::connect(&section, &sg::gui::StoreReportSection::loaded, &loop, &QEventLoop::quit);
    // Ends the wait after 30 s if `loaded` does not arrive.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    section.refresh(db);
    loop.exec();
    // Grabbing renders the chart into a pixmap, which brings its painting into the measured time.
    benchmark::DoNotOptimize(section.chart->grab());
    if (section.table->rowCount() != kStores) state.SkipWithError("the report is incomplete");
  }
  state.counters["stores"] = kStores;
  state.counters["products"] = kStores * kProductsPerStore;
}
BENCHMARK(BM_ReportOf200Stores)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is constructed, which is when Qt picks its platform plugin; a
  // non-empty value from the caller is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
