// The CDP client against a real headless Chromium on 127.0.0.1: a trivial
// evaluate round trip and html() of listing pages of 1, 5 and 20 MB, each
// beside its floor: the same command sent as a prebuilt text frame on the same
// WebSocket and its reply read as raw bytes, without any parsing. The floor is
// what the browser itself costs; the goal is at most 1.3 times the floor.
//
// Medians of several repetitions, interleaved; the ratios are printed at the end. Set
// SG_CHROME to use another browser executable than scripts/chromium-nosandbox.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "listing_page.h"

namespace {

namespace fs = std::filesystem;
using sg::core::CdpSocket;
using json = nlohmann::json;
using namespace std::chrono_literals;

int pick_port() { return 9400 + static_cast<int>(::getpid() % 500); }

// One browser for the whole run, ended when the program ends.
struct Browser {
  fs::path profile;
  sg::core::ChromeSession session;
  std::unique_ptr<sg::core::RawCdpBrowser> cdp;

  Browser()
      : profile(fs::temp_directory_path() / ("sg_cdp_bench_" + std::to_string(::getpid()))),
        session(chrome(), pick_port(), profile, /*headless=*/true) {
    session.start(30.0);
    cdp = std::make_unique<sg::core::RawCdpBrowser>(session.port);
  }
  ~Browser() {
    cdp.reset();
    if (session.process) {
      const auto process = *session.process;
      session.stop();
      if (!process.wait_for_exit(10s)) process.kill();
      process.wait_for_exit(10s);
    }
    std::error_code ec;
    fs::remove_all(profile, ec);
  }
  static fs::path chrome() {
    if (const char* c = std::getenv("SG_CHROME")) return c;
    return fs::path(SG_SOURCE_DIR) / "scripts" / "chromium-nosandbox";
  }
};

Browser& browser() {
  static Browser b;
  return b;
}

// Puts a listing page of about `mb` megabytes into the browser's page.
void load_page(int mb) {
  static int loaded = -1;
  if (loaded == mb) return;
  auto& cdp = *browser().cdp;
  cdp.goto_url("about:blank", 10);
  const json tree = cdp.send("Page.getFrameTree");
  const std::string html = sg::bench::make_listing_page(60, static_cast<std::size_t>(mb) << 20);
  cdp.send("Page.setDocumentContent", {{"frameId", tree["frameTree"]["frame"]["id"]}, {"html", html}}, 60);
  loaded = mb;
}

// Sends a prebuilt command frame and reads frames until its reply, unparsed.
std::size_t floor_round_trip(const std::string& frame) {
  CdpSocket& ws = *browser().cdp->socket();
  const auto deadline = CdpSocket::Clock::now() + 120s;
  ws.send(frame, deadline);
  for (;;) {
    const auto message = ws.receive(deadline);
    if (!message) throw std::runtime_error("floor: no reply");
    if (message->rfind("{\"id\":999999999,", 0) == 0) return message->size();
  }
}

std::string evaluate_frame(const std::string& expression) {
  return "{\"id\":999999999,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":" + json(expression).dump() +
         ",\"returnByValue\":true,\"awaitPromise\":true}}";
}

void BM_Evaluate(benchmark::State& state) {
  auto& cdp = *browser().cdp;
  load_page(1);
  for (auto _ : state) benchmark::DoNotOptimize(cdp.evaluate("1"));
}

void BM_EvaluateFloor(benchmark::State& state) {
  load_page(1);
  // The same expression evaluate() sends.
  const std::string frame = evaluate_frame("(() => { return (1); })()");
  for (auto _ : state) benchmark::DoNotOptimize(floor_round_trip(frame));
}

void BM_Html(benchmark::State& state) {
  auto& cdp = *browser().cdp;
  load_page(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string html = cdp.html();
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.counters["html_MB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_HtmlFloor(benchmark::State& state) {
  load_page(static_cast<int>(state.range(0)));
  const std::string frame = evaluate_frame("document.documentElement.outerHTML");
  std::size_t bytes = 0;
  for (auto _ : state) bytes = floor_round_trip(frame);
  state.counters["reply_MB"] = static_cast<double>(bytes) / (1 << 20);
}

BENCHMARK(BM_Evaluate)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateFloor)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
// Each size: the page is loaded once for html() and its floor.
BENCHMARK(BM_Html)->Arg(1)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlFloor)
    ->Arg(1)
    ->Iterations(3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Html)->Arg(5)->Iterations(2)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlFloor)
    ->Arg(5)
    ->Iterations(2)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Html)->Arg(20)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlFloor)
    ->Arg(20)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Prints each operation's median beside its floor's median.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") medians_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedian / floor (goal: at most 1.30)\n");
    for (const auto& [name, time] : medians_) {
      const auto pos = name.find('/');
      const std::string base = name.substr(0, pos);
      if (base.size() > 5 && base.compare(base.size() - 5, 5, "Floor") == 0) continue;
      const std::string floor = base + "Floor" + (pos == std::string::npos ? "" : name.substr(pos));
      const auto it = medians_.find(floor);
      if (it == medians_.end()) continue;
      std::printf("  %-16s %10.3f vs %10.3f  ratio %.3f\n", name.c_str(), time, it->second, time / it->second);
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleave the repetitions of all benchmarks, so that an operation and its
  // floor see the same load on a shared machine.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  try {
    browser();
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cdp_bench: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
