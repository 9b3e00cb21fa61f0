// How soon each wait of the engine ends once the run's stop flag is set (the
// desktop's stop button), in a real headless Chromium against pages served on
// 127.0.0.1. Every wait below would last 30 s; the flag is set 0.2 to 0.5 s
// into it, and the time from setting the flag to the wait's StopRequested is
// the reported time (manual time, mean of the iterations; max_ms the worst).
// Goal: 0.25 s. One row measures Ctrl+C (the user interrupt) for comparison.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_chromium.h"
#include "core/browser/cdp_client.h"
#include "core/browser/chrome_launcher.h"
#include "core/harvest/crawler.h"
#include "core/page/block_hooks.h"
#include "core/session/login_check.h"
#include "core/store/storage.h"
#include "support/http_server.h"
#include "support/process_util.h"

namespace {

using namespace sg::core;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough not to count as a broken page; no cards, no pager.
sg::test::HttpResponse page(const std::string& body) {
  sg::test::HttpResponse r;
  r.body = "<html><head><title>t</title></head><body>" + body + "<p>" + std::string(3000, 'x') + "</p></body></html>";
  return r;
}

sg::test::HttpResponse serve(const sg::test::HttpRequest& req) {
  if (req.path == "/held") {  // the answer takes 30 s
    sg::test::HttpResponse r = page("held");
    r.delay_seconds = 30;
    return r;
  }
  if (req.path == "/held.js") {  // keeps the page that loads it "loading"
    sg::test::HttpResponse r;
    r.content_type = "text/javascript";
    r.delay_seconds = 30;
    return r;
  }
  if (req.path == "/loading") return page("<script src=\"/held.js\"></script>");
  if (req.path == "/user/seller/login") return page("<form>account</form>");
  return page("<p>a page without cards</p>");
}

// The browser, the pages and a crawler over a scratch database, shared by
// every measurement; every wait watches `flag` through the browser.
struct Setup {
  sg::test::HttpServer server{serve};
  std::unique_ptr<CdpBrowser> browser = create_browser(sg::bench::chromium().port(), "127.0.0.1", BrowserBackend::kRaw);
  std::filesystem::path dir = sg::bench::fresh_dir("sg_stop_bench");
  StoreRepo repo{dir / "harvest.db", "bench"};
  std::shared_ptr<StopFlag> flag = std::make_shared<StopFlag>();
  std::unique_ptr<StoreCrawler> crawler;

  Setup() {
    // As a front end does for a run; the crawler adds the same flag while it crawls.
    browser->set_stop_source(StopSource([f = flag] { return f->is_set(); }));
    crawler = std::make_unique<StoreCrawler>(*browser, repo, HarvestConfig());
  }
  ~Setup() {
    crawler.reset();
    browser->close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string url(const std::string& path) const { return server.url(path); }
  const StopSource& stop() const { return browser->stop_source(); }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Runs `wait` once per iteration with the stop arriving a random moment into
// it: the flag (`by_interrupt` false) or Ctrl+C. `prepare` runs before, untimed.
void measure(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& wait,
             bool by_interrupt = false) {
  Setup& s = setup();
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> offset_ms(200, 500);
  double worst = 0;
  for (auto _ : state) {
    s.flag->clear();
    clear_interrupt();
    prepare();
    std::atomic<long long> set_at{0};
    const int offset = offset_ms(rng);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(offset));
      set_at = Clock::now().time_since_epoch().count();
      if (by_interrupt) request_interrupt();
      else s.flag->set();
    });
    bool stopped = false;
    try {
      wait();
    } catch (const StopRequested&) {
      stopped = !by_interrupt;
    } catch (const UserInterrupt&) {
      stopped = by_interrupt;
    }
    const auto ended = Clock::now();
    stopper.join();
    if (!stopped) {
      state.SkipWithError("the wait ended without noticing the stop");
      break;
    }
    const double latency =
        std::chrono::duration<double>(ended - Clock::time_point(Clock::duration(set_at.load()))).count();
    worst = std::max(worst, latency);
    state.SetIterationTime(latency);
  }
  s.flag->clear();
  clear_interrupt();
  state.counters["max_ms"] = 1000 * worst;
}

void nothing() {}

void BM_CommandReply(benchmark::State& state) {
  measure(state, nothing, [] { setup().browser->evaluate("new Promise(r => setTimeout(() => r(1), 30000))", 60); });
}
void BM_CommandReplyCtrlC(benchmark::State& state) {
  measure(
      state, nothing, [] { setup().browser->evaluate("new Promise(r => setTimeout(() => r(1), 30000))", 60); }, true);
}
void BM_PageTheServerHolds(benchmark::State& state) {
  measure(state, nothing, [] { setup().browser->goto_url(setup().url("/held"), 60); });
}
void BM_ReadyState(benchmark::State& state) {
  measure(state, nothing, [] { setup().browser->goto_url(setup().url("/loading"), 60); });
}
void BM_CardWait(benchmark::State& state) {
  measure(
      state, [] { setup().browser->goto_url(setup().url("/empty"), 10); },
      [] { setup().crawler->wait_for_cards(1, 30); });
}
void BM_PageChangeWait(benchmark::State& state) {
  measure(
      state, [] { setup().browser->goto_url(setup().url("/empty"), 10); },
      [] { setup().crawler->wait_for_page_change(setup().browser->url(), "", 30); });
}
void BM_DevToolsPort(benchmark::State& state) {
  const int port = sg::test::free_port();
  measure(state, nothing, [port] { wait_for_cdp(port, 30, 0.5, setup().stop()); });
}
void BM_LoginProbeSettle(benchmark::State& state) {
  measure(state, nothing, [] { probe_login(*setup().browser, setup().url("/store"), 30); });
}
void BM_LoginWait(benchmark::State& state) {
  measure(
      state, [] { setup().browser->goto_url(setup().url("/user/seller/login"), 10); },
      [] { wait_until_off_login(*setup().browser, deadline_after(30), 5.0); });
}
void BM_PageDelay(benchmark::State& state) {
  measure(state, nothing, [] { page_delay({30, 30}, setup().stop()); });
}

#define STOP_BENCHMARK(name) BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8)
STOP_BENCHMARK(BM_CommandReply);
STOP_BENCHMARK(BM_CommandReplyCtrlC);
STOP_BENCHMARK(BM_PageTheServerHolds);
STOP_BENCHMARK(BM_ReadyState);
STOP_BENCHMARK(BM_CardWait);
STOP_BENCHMARK(BM_PageChangeWait);
STOP_BENCHMARK(BM_DevToolsPort);
STOP_BENCHMARK(BM_LoginProbeSettle);
STOP_BENCHMARK(BM_LoginWait);
STOP_BENCHMARK(BM_PageDelay);

}  // namespace

BENCHMARK_MAIN();
