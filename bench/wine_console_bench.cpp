// The console program for Windows, run under wine, against the native one:
// the same stores of the sample store, through the same headless Chromium,
// into fresh application folders, one after the other in the same iterations.
//
// Reports for each pages per second (wall time of the whole run, start-up
// included) and CPU time per page: the program's own (user + system, from
// the process's resource usage) and, under wine, the wine server's share
// while the run lasted. The ratio line compares them; goal: wine within 1.3x
// of native on both.
//
// Needs the Windows build (scripts/windows) and wine; WINEPREFIX and friends
// as scripts/windows sets them (scripts/windows --bench runs it that way).
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_chromium.h"
#include "core/store/storage.h"
#include "core/store/store_queue.h"
#include "sample_store/sample_store.h"
#include "support/env.h"
#include "support/process_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sg::bench::chromium;
using sg::bench::fresh_dir;

const fs::path kNative = fs::path(SG_BINARY_DIR) / "bin" / "QuarrixV4.8-CLI";
fs::path windows_program() {
  const auto dir = sg::test::get_env("SG_WINDOWS_BUILD");
  return fs::path(dir ? *dir : SG_SOURCE_DIR "/build-windows") / "bin" / "QuarrixV4.8-CLI.exe";
}

double cpu_seconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the children reaped so far have used.
double children_cpu() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return cpu_seconds(r);
}

// The wine server of WINEPREFIX (it works in a folder named after the
// prefix's device and inode): its CPU seconds so far, 0 when none runs.
double wineserver_cpu() {
  const auto prefix = sg::test::get_env("WINEPREFIX");
  struct stat st {};
  if (!prefix || stat(prefix->c_str(), &st) != 0) return 0;
  char server_dir[64];
  std::snprintf(server_dir, sizeof server_dir, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (ec || cwd.filename() != server_dir) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string line;
    std::getline(stat_file, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return 0;
}

struct Totals {
  double wall = 0, cpu = 0, server_cpu = 0;
  long long pages = 0;
};
Totals g_native, g_wine;

void harvest(benchmark::State& state, bool under_wine) {
  sg::test::SampleStore store;
  const std::vector<std::string> keys = {"long", "url", "click"};
  if (under_wine && !fs::exists(windows_program())) {
    state.SkipWithError("no Windows build: run scripts/windows first");
    return;
  }
  Totals& totals = under_wine ? g_wine : g_native;
  for (auto _ : state) {
    const fs::path home = fresh_dir("sg_bench_wine");
    std::ofstream(home / "config.yaml") << "crawl:\n  delay: [0, 0]\n  max_pages: 20\n  login_check: false\n"
                                        << "browser:\n  port: " << chromium().port() << "\n";
    std::vector<std::string> args;
    for (const auto& key : keys) {
      args.push_back("--store");
      args.push_back(sg::core::normalize_store_url(store.store_url(key)));
    }
    fs::path program = kNative;
    fs::path home_arg = home;
    if (under_wine) {
      args.insert(args.begin(), "Z:" + windows_program().string());
      program = "/usr/bin/wine";
      home_arg = "Z:" + home.string();
    }
    const double server_before = under_wine ? wineserver_cpu() : 0;
    const double program_before = children_cpu();
    const auto start = Clock::now();
    sg::test::ConsoleProcess console(home_arg, args, home, {}, sg::test::ConsoleOutput::kFile,
                                     sg::test::ConsoleInput::kNone, program);
    const int status = console.finish();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double server_cpu = under_wine ? wineserver_cpu() - server_before : 0;
    const double cpu = children_cpu() - program_before + server_cpu;
    if (status != 0) {
      state.SkipWithError(("the console ended with status " + std::to_string(status)).c_str());
      return;
    }
    long long pages = 0;
    for (const auto& s : sg::core::StoreRepo(home / "data" / "harvest.db").list_stores()) pages += s.pages_done;
    state.SetIterationTime(wall);
    totals.wall += wall;
    totals.cpu += cpu;
    totals.server_cpu += server_cpu;
    totals.pages += pages;
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  if (totals.pages == 0) return;
  state.counters["pages_per_s"] = totals.pages / totals.wall;
  state.counters["cpu_ms_per_page"] = 1000 * totals.cpu / totals.pages;
  // Of that, the wine server's: the cost of each system call wine hands over.
  if (under_wine) state.counters["server_ms_per_page"] = 1000 * totals.server_cpu / totals.pages;
  state.counters["pages"] = static_cast<double>(totals.pages) / state.iterations();
}

void BM_ConsoleNative(benchmark::State& state) { harvest(state, false); }
void BM_ConsoleUnderWine(benchmark::State& state) { harvest(state, true); }
BENCHMARK(BM_ConsoleNative)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_ConsoleUnderWine)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_native.pages && g_wine.pages) {
    const double native_rate = g_native.pages / g_native.wall, wine_rate = g_wine.pages / g_wine.wall;
    const double native_cpu = g_native.cpu / g_native.pages, wine_cpu = g_wine.cpu / g_wine.pages;
    std::printf("wine/native: time per page %.2fx, CPU per page %.2fx (goal: at most 1.3x each)\n",
                native_rate / wine_rate, wine_cpu / native_cpu);
  }
  benchmark::Shutdown();
  return 0;
}
