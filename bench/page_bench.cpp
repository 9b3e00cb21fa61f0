// Page analysis on a realistic rendered listing page (about 2 MB, 60 cards,
// with the style sheets and data scripts such pages carry).
//
// The figure that matters: the three analyses of one page together
// (parse_list_page, detect_pagination, detect_block_detail) against a bare
// libxml2 parse of the same bytes with the same options. "AllThree_Shared"
// is how the crawler should run them: one document parsed and shared.
// "PeakMemory" reports the process's peak resident size against the page size.
//
// "Hostile/*" are the shapes of broken or hostile pages that once took the
// analysis quadratic time: cards nested inside cards (each with a product of
// its own), a long run of unclosed mixed tags, and one card with thousands of
// attributes, at 5,000, 20,000 and 100,000 levels, tags or attributes. Each
// runs the whole analysis (one parse shared by the listing parser and the
// pager detection, plus the block detection) and reports "x_parse": its CPU
// time over that of a bare libxml2 parse of the same page, the fastest of
// three runs each. The goal is at most 3.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "core/page/anti_bot.h"
#include "core/page/dom.h"
#include "core/page/page_nav.h"
#include "core/page/product_parser.h"
#include "listing_page.h"

namespace {

const std::string& page() {
  static const std::string p = sg::bench::make_listing_page(60, 2 * 1024 * 1024);
  return p;
}

constexpr const char* kUrl = "https://www.aliexpress.com/store/1101/pages/all-items.html?shop_sortType=orders_desc";

// The options of the product's own parse.
constexpr int kBareOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                             HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void set_page_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
  state.counters["page_kb"] = static_cast<double>(page().size()) / 1024;
}

// Runs first, so the high-water mark is not raised by the others yet.
void BM_PeakMemory(benchmark::State& state) {
  const std::string& html = page();
  long before = peak_rss_kb();
  for (auto _ : state) {
    auto records = sg::core::parse_list_page(html, kUrl);
    auto info = sg::core::detect_pagination(html, kUrl);
    auto hit = sg::core::detect_block_detail(html, kUrl);
    benchmark::DoNotOptimize(records);
    benchmark::DoNotOptimize(info);
    benchmark::DoNotOptimize(hit);
  }
  long after = peak_rss_kb();
  double page_kb = static_cast<double>(html.size()) / 1024;
  state.counters["peak_rss_mb"] = static_cast<double>(after) / 1024;
  state.counters["peak_over_page"] = static_cast<double>(after) / page_kb;
  state.counters["analysis_growth_over_page"] = static_cast<double>(after - before) / page_kb;
}
BENCHMARK(BM_PeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse(benchmark::State& state) {
  const std::string& html = page();
  xmlInitParser();
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kBareOptions);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  set_page_bytes(state);
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

void BM_ParseListPage(benchmark::State& state) {
  for (auto _ : state) {
    auto records = sg::core::parse_list_page(page(), kUrl);
    if (records.size() != 60) state.SkipWithError("expected 60 records");
    benchmark::DoNotOptimize(records);
  }
  set_page_bytes(state);
}
BENCHMARK(BM_ParseListPage)->Unit(benchmark::kMillisecond);

void BM_DetectPagination(benchmark::State& state) {
  for (auto _ : state) {
    auto info = sg::core::detect_pagination(page(), kUrl);
    if (!info.has_pager) state.SkipWithError("expected a pager");
    benchmark::DoNotOptimize(info);
  }
  set_page_bytes(state);
}
BENCHMARK(BM_DetectPagination)->Unit(benchmark::kMillisecond);

void BM_DetectBlockDetail(benchmark::State& state) {
  for (auto _ : state) {
    auto hit = sg::core::detect_block_detail(page(), kUrl);
    if (hit) state.SkipWithError("the listing page must not look blocked");
    benchmark::DoNotOptimize(hit);
  }
  set_page_bytes(state);
}
BENCHMARK(BM_DetectBlockDetail)->Unit(benchmark::kMillisecond);

// Each analysis from the HTML text, as its own entry point does it.
void BM_AllThree_Separate(benchmark::State& state) {
  for (auto _ : state) {
    auto records = sg::core::parse_list_page(page(), kUrl);
    auto info = sg::core::detect_pagination(page(), kUrl);
    auto hit = sg::core::detect_block_detail(page(), kUrl);
    benchmark::DoNotOptimize(records);
    benchmark::DoNotOptimize(info);
    benchmark::DoNotOptimize(hit);
  }
  set_page_bytes(state);
}
BENCHMARK(BM_AllThree_Separate)->Unit(benchmark::kMillisecond);

// One parse shared by the parser and the pager detection.
void BM_AllThree_Shared(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = sg::core::dom::Document::parse(page());
    auto records = sg::core::parse_list_page(*doc, kUrl);
    auto info = sg::core::detect_pagination(*doc, kUrl);
    auto hit = sg::core::detect_block_detail(page(), kUrl);
    benchmark::DoNotOptimize(records);
    benchmark::DoNotOptimize(info);
    benchmark::DoNotOptimize(hit);
  }
  set_page_bytes(state);
}
BENCHMARK(BM_AllThree_Shared)->Unit(benchmark::kMillisecond);

// ---- Hostile shapes ----------------------------------------------------------------

enum Shape { kNestedCards, kUnclosedTags, kManyAttributes };

std::string hostile_page(Shape shape, int n) {
  std::string body;
  switch (shape) {
    case kNestedCards:
      // Every level a card of its own product, the next card inside it.
      for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        body += "<div class=\"card-out-wrapper\"><a href=\"//www.aliexpress.com/item/" + id +
                ".html\"><img src=\"//ae01.alicdn.com/kf/S" + id + ".jpg_350x350.jpg\" alt=\"Item " + id +
                "\"></a><span class=\"price\">US $" + id + ".99</span>";
      }
      for (int i = 0; i < n; ++i) body += "</div>";
      break;
    case kUnclosedTags: {
      // Tags the parser keeps open, cards, links and crumbs among them.
      static const char* kTags[] = {"<div class=\"card-out-wrapper\">",
                                    "<span class=\"crumb\">",
                                    "<a href=\"/item/%d.html\">",
                                    "<b>",
                                    "<i>",
                                    "<p>",
                                    "<li>",
                                    "<ul>",
                                    "<section>",
                                    "<font>",
                                    "<em>",
                                    "<span numberoflines=\"2\">"};
      sg::bench::PageRng rng(7);
      for (int i = 0; i < n; ++i) {
        std::string tag = kTags[rng.next() % (sizeof kTags / sizeof *kTags)];
        if (auto at = tag.find("%d"); at != std::string::npos) tag.replace(at, 2, std::to_string(i));
        body += tag;
        if (i % 5 == 0) body += "x";
      }
      break;
    }
    case kManyAttributes:
      body += "<div class=\"card-out-wrapper\"";
      for (int i = 0; i < n; ++i) body += " data-a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
      body += "><a href=\"//www.aliexpress.com/item/1.html\">x</a></div>";
      break;
  }
  return "<html><head><title>Shop</title></head><body>" + body + "</body></html>";
}

// CPU time of this thread: the machine may be busy with other work.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The fastest of a few bare parses.
double bare_parse_seconds(const std::string& html) {
  xmlInitParser();
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const double start = cpu_seconds();
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kBareOptions);
    xmlFreeDoc(doc);
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

void BM_Hostile(benchmark::State& state, Shape shape) {
  const std::string html = hostile_page(shape, static_cast<int>(state.range(0)));
  const double bare = bare_parse_seconds(html);
  double best = 1e300;
  for (auto _ : state) {
    const double start = cpu_seconds();
    auto doc = sg::core::dom::Document::parse(html);
    auto records = sg::core::parse_list_page(*doc, kUrl);
    auto info = sg::core::detect_pagination(*doc, kUrl);
    auto hit = sg::core::detect_block_detail(html, kUrl);
    benchmark::DoNotOptimize(records);
    benchmark::DoNotOptimize(info);
    benchmark::DoNotOptimize(hit);
    best = std::min(best, cpu_seconds() - start);
  }
  state.counters["page_kb"] = static_cast<double>(html.size()) / 1024;
  state.counters["bare_parse_cpu_ms"] = bare * 1000;
  state.counters["x_parse"] = best / bare;
}
// The fastest of three runs against the fastest of three bare parses.
BENCHMARK_CAPTURE(BM_Hostile, NestedCards, kNestedCards)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, UnclosedTags, kUnclosedTags)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// libxml2 checks each attribute against the ones before it, so its own parse
// is quadratic here (about 30 s at 100,000).
BENCHMARK_CAPTURE(BM_Hostile, ManyAttributes, kManyAttributes)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
