// Costs of the harvest database and the result file.
//
// A page's bookkeeping (its kept products and the store's counters, committed
// together) runs once per page and must stay small next to loading the page;
// what the store report and the product history add to it is measured apart.
// write_csv runs after every store over the whole run; its floor is the same
// bytes written with one plain buffered write (and, to show what durability
// costs, the same plus an fsync).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/store/exporter.h"
#include "core/store/storage.h"

namespace {

using sg::core::Product;
using sg::core::StoreRepo;

// A scratch folder on the same disk as the build, removed at exit.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::path(SG_BINARY_DIR) / "bench-scratch";
    std::filesystem::create_directories(base);
    std::string pattern = (base / "store-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(scratch()); });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Field sizes as on a real listing page.
Product make_product(long long i) {
  const std::string n = std::to_string(i);
  return Product{"2024 新款 LED 台灯 护眼 学生 宿舍 卧室 床头 充电 折叠 Desk Lamp, \"warm\" white #" + n,
                 "家居>灯具>台灯",
                 "$" + std::to_string(10 + i % 90) + ".90",
                 "$" + std::to_string(20 + i % 90) + ".00",
                 std::to_string(i % 5000),
                 "不包邮",
                 "https://www.aliexpress.com/item/10050" + n + ".html",
                 "https://ae01.alicdn.com/kf/S" + n + "a1b2c3d4e5f6g7h8i9j0.jpg"};
}

std::vector<Product> make_products(long long first, long long count) {
  std::vector<Product> out;
  out.reserve(static_cast<std::size_t>(count));
  for (long long i = 0; i < count; ++i) out.push_back(make_product(first + i));
  return out;
}

void BM_SaveProducts1000(benchmark::State& state) {
  StoreRepo repo(scratch() / "save.db", "run1");
  long long next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto products = make_products(next, 1000);
    next += 1000;
    state.ResumeTiming();
    benchmark::DoNotOptimize(repo.save_products(products, "https://www.aliexpress.com/store/1"));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SaveProducts1000)->Unit(benchmark::kMillisecond);

// One page: 60 kept products and the store's counters, in one durable commit;
// with the report, also the run's report row and the product history, as the
// crawler writes them.
class PageCommit {
 public:
  PageCommit(const std::filesystem::path& db, bool with_report) : repo_(db, "run1"), with_report_(with_report) {
    repo_.upsert_store(kStore);
  }
  void commit(const std::vector<Product>& products) {
    ++page_;
    StoreRepo::Batch batch(repo_);
    repo_.save_products(products, kStore);
    if (with_report_) repo_.record_run_page(kStore, 80, 60, {.price = 12, .shipping = 8}, products);
    repo_.update_store(kStore,
                       {.pages_done = page_, .parsed_total = page_ * 80, .kept_total = page_ * 60, .last_page = page_});
    batch.commit();
  }

 private:
  static constexpr const char* kStore = "https://www.aliexpress.com/store/1";
  StoreRepo repo_;
  bool with_report_;
  int page_ = 0;
};

void BM_PageBookkeeping(benchmark::State& state) {
  PageCommit page(scratch() / "page.db", false);
  long long next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto products = make_products(next, 60);
    next += 60;
    state.ResumeTiming();
    page.commit(products);
  }
}
BENCHMARK(BM_PageBookkeeping)->Unit(benchmark::kMillisecond);

// What the store report and the product history add to a page's commit. The
// two kinds of commit alternate page by page, so that a machine whose load
// changes during the run weighs on both alike; the time is the commit with
// the report, "added_pct" its excess over the plain one (goal: under 10).
void BM_PageBookkeepingWithReport(benchmark::State& state) {
  PageCommit plain(scratch() / "page_plain.db", false);
  PageCommit reported(scratch() / "page_report.db", true);
  using Clock = std::chrono::steady_clock;
  Clock::duration plain_total{}, reported_total{};
  long long next = 0;
  for (auto _ : state) {
    const auto products = make_products(next, 60);
    next += 60;
    const auto t0 = Clock::now();
    plain.commit(products);
    const auto t1 = Clock::now();
    reported.commit(products);
    const auto t2 = Clock::now();
    plain_total += t1 - t0;
    reported_total += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double plain_ms = std::chrono::duration<double, std::milli>(plain_total).count() / state.iterations();
  const double reported_ms = std::chrono::duration<double, std::milli>(reported_total).count() / state.iterations();
  state.counters["plain_ms"] = plain_ms;
  state.counters["with_report_ms"] = reported_ms;
  state.counters["added_pct"] = 100.0 * (reported_ms - plain_ms) / plain_ms;
}
BENCHMARK(BM_PageBookkeepingWithReport)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_IterProducts100k(benchmark::State& state) {
  const auto db = scratch() / "iter.db";
  StoreRepo repo(db, "run1");
  if (repo.count_products() == 0) {
    StoreRepo::Batch batch(repo);
    for (long long first = 0; first < 100000; first += 10000) {
      repo.save_products(make_products(first, 10000), "https://www.aliexpress.com/store/1");
    }
    batch.commit();
  }
  for (auto _ : state) {
    auto products = repo.iter_products();
    benchmark::DoNotOptimize(products.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_IterProducts100k)->Unit(benchmark::kMillisecond);

const std::vector<Product>& csv_products() {
  static const std::vector<Product> products = make_products(0, 100000);
  return products;
}

// The exact bytes write_csv produces, made once.
const std::string& csv_bytes() {
  static const std::string bytes = [] {
    const auto path = scratch() / "reference.csv";
    sg::core::write_csv(csv_products(), path);
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void BM_WriteCsv100k(benchmark::State& state) {
  const auto& products = csv_products();
  const auto path = scratch() / "result.csv";
  for (auto _ : state) benchmark::DoNotOptimize(sg::core::write_csv(products, path));
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(csv_bytes().size()));
}
BENCHMARK(BM_WriteCsv100k)->Unit(benchmark::kMillisecond);

// The floor: the same bytes, one plain buffered write, no fsync.
void BM_WriteCsvFloor100k(benchmark::State& state) {
  const std::string& bytes = csv_bytes();
  const auto path = scratch() / "floor.csv";
  for (auto _ : state) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes.size()));
}
BENCHMARK(BM_WriteCsvFloor100k)->Unit(benchmark::kMillisecond);

// The floor plus the fsync that makes the content durable before it replaces
// the old file.
void BM_WriteCsvFloorSynced100k(benchmark::State& state) {
  const std::string& bytes = csv_bytes();
  const auto path = scratch() / "floor-synced.csv";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("short write");
    }
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes.size()));
}
BENCHMARK(BM_WriteCsvFloorSynced100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
