// The result tab's preview of a large result file: the loader streams the
// whole file to count its rows but keeps only the first 500, so a 100 MB
// file costs a read of 100 MB and not 100 MB of memory. "peak_rss_growth_mb"
// is how far the load raised the process's peak resident size.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/store/exporter.h"
#include "gui/result_files.h"

namespace {

namespace fs = std::filesystem;

long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A result file of about `megabytes`, written line by line (never held whole).
const fs::path& big_result(int megabytes) {
  static const fs::path file = [megabytes] {
    const fs::path dir = fs::path(SG_BINARY_DIR) / "bench-scratch";
    fs::create_directories(dir);
    const fs::path path = dir / ("result_preview_" + std::to_string(::getpid()) + ".csv");
    std::atexit([] { fs::remove(big_result(0)); });
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF商品标题,分类,折扣价,原价,销量,运费,商品链接,商品主图\n";
    const std::string title = "Wireless Car Key Fob Shell Replacement Case, \"3 Buttons\" 汽车钥匙外壳";
    std::size_t written = 0;
    for (long i = 0; written < static_cast<std::size_t>(megabytes) << 20; ++i) {
      std::string line;
      for (const std::string& cell :
           {title + " " + std::to_string(i), std::string("汽车及零配件>汽车电子>汽车电子附件"), std::string("$12.90"),
            std::string("$25.80"), std::to_string(i % 5000), std::string("不包邮"),
            "https://www.aliexpress.com/item/100500" + std::to_string(i) + ".html",
            "https://ae01.alicdn.com/kf/S" + std::to_string(i) + "a.jpg"}) {
        if (!line.empty()) line += ',';
        line += sg::core::escape_csv_cell(cell);
      }
      line += '\n';
      out << line;
      written += line.size();
    }
    return path;
  }();
  return file;
}

void BM_Preview100MB(benchmark::State& state) {
  const fs::path& file = big_result(100);
  const long before = peak_rss_kb();
  long long total = 0;
  for (auto _ : state) {
    const sg::gui::CsvPreview preview = sg::gui::load_csv_preview(file);
    if (!preview.ok || preview.rows.size() != 500) state.SkipWithError("preview failed");
    total = preview.total;
    benchmark::DoNotOptimize(preview);
  }
  state.counters["rows"] = static_cast<double>(total);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
  state.counters["peak_rss_growth_mb"] = static_cast<double>(peak_rss_kb() - before) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(BM_Preview100MB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
