// Peak memory of the CDP client for big replies of a DevTools endpoint. A
// forked process plays the endpoint (it need not be a browser) and sends:
// WebSocket replies of empty objects ("[{},{},...]", cheap to send, costly to
// expand), of deep nesting ("[[[...]]]"), of many short strings (a big reply
// that is read in full), the HTML of a big listing page (html()), and a
// discovery list of empty objects. Each case reports the peak growth of the
// client's resident memory over the call (VmHWM after the call less VmRSS
// before it, with the high-water mark reset first) against the reply's size;
// the goal is a peak under 4 times the reply plus the page HTML it carries
// (`goal_x`, in replies: 4, or about 5 for html()). `refused` tells whether
// the reply was refused by name. Each case runs in a process of its own.
// Every reply may also use one fixed mebibyte, which shows in `peak_x` of
// replies of a few mebibytes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "core/browser/cdp_client.h"
#include "listing_page.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using sg::core::RawCdpBrowser;

constexpr std::size_t kMiB = 1u << 20;

// ---- The endpoint --------------------------------------------------------------

std::string repeated(const std::string& first, const std::string& more, std::size_t bytes) {
  std::string out = "[" + first;
  out.reserve(bytes + more.size() + 2);
  while (out.size() < bytes) out += more;
  return out + "]";
}

// A JSON text of about `bytes` of the given kind.
std::string payload(const std::string& kind, std::size_t bytes) {
  if (kind == "objects") return repeated("{}", ",{}", bytes);
  if (kind == "nested") return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
  const std::string text = "\"" + std::string(100, 's') + "\"";
  return repeated(text, "," + text, bytes);
}

std::string reply(long long id, const std::string& result) {
  return "{\"id\":" + std::to_string(id) + ",\"result\":" + result + "}";
}

// Serves one connection at a time: "/json/list" over HTTP (one page target,
// or the list set by "Bench.list" once), and the page target's WebSocket:
// "Bench.reply" answers with a value of the kind and size asked for,
// "Bench.page" sets the page that Runtime.evaluate returns, "Bench.list"
// the next discovery reply; everything else gets an empty result.
[[noreturn]] void serve(tcp::acceptor& acceptor) {
  const std::string page_list = R"([{"type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                                std::to_string(acceptor.local_endpoint().port()) + R"(/devtools/page/1"}])";
  std::string next_list;
  std::string page;
  for (;;) {
    try {
      tcp::socket socket = acceptor.accept();
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request);
      if (!websocket::is_upgrade(request)) {
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json");
        response.body() = next_list.empty() ? page_list : std::exchange(next_list, {});
        response.prepare_payload();
        http::write(socket, response);
        continue;
      }
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(request);
      ws.text(true);
      for (;;) {
        beast::flat_buffer in;
        ws.read(in);
        const json command = json::parse(beast::buffers_to_string(in.data()));
        const long long id = command.at("id");
        const std::string method = command.at("method");
        const json& params = command["params"];
        std::string out;
        if (method == "Bench.reply") {
          out = reply(id,
                      R"({"result":{"type":"object","value":)" + payload(params.at("kind"), params.at("bytes")) + "}}");
        } else if (method == "Bench.page") {
          page = sg::bench::make_listing_page(60, params.at("bytes"));
          out = reply(id, "{}");
        } else if (method == "Bench.list") {
          next_list = payload(params.at("kind"), params.at("bytes"));
          out = reply(id, "{}");
        } else if (method == "Runtime.evaluate" && !page.empty()) {
          out = reply(id, R"({"result":{"type":"string","value":)" + json(page).dump() + "}}");
        } else {
          out = reply(id, "{}");
        }
        ws.write(asio::buffer(out));
      }
    } catch (const std::exception&) {
      // The client went away (or broke off a reply it refused): next one.
    }
  }
}

struct Endpoint {
  pid_t pid = -1;
  int port = 0;

  Endpoint() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      serve(acceptor);
    }
  }
  ~Endpoint() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

Endpoint& endpoint() {
  static Endpoint e;
  return e;
}

// ---- Memory ----------------------------------------------------------------------

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
std::size_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// The growth of resident memory at its peak while `fn` runs.
template <class Fn>
std::size_t peak_growth(Fn&& fn) {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
  const std::size_t before = status_bytes("VmRSS:");
  fn();
  const std::size_t peak = status_bytes("VmHWM:");
  return peak > before ? peak - before : 0;
}

struct Measure {
  std::size_t reply_bytes = 0;
  std::size_t peak = 0;
  std::size_t html_bytes = 0;  // the page HTML the reply carries
  bool refused = false;        // refused by name
};

// Runs `fn` in a child process of its own, so that every case starts from
// the same heap (a long-lived heap shaped by earlier cases shifts the figures
// either way).
template <class Fn>
Measure in_child(Fn&& fn) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const Measure m = fn();
    if (::write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  Measure m;
  const bool got = ::read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (!got) throw std::runtime_error("the measuring process failed");
  return m;
}

bool refused_by_name(const std::exception& e) {
  const std::string what = e.what();
  return what.find("回复过大") != std::string::npos || what.find("回复嵌套过深") != std::string::npos;
}

template <class Fn>
void measure(benchmark::State& state, Fn&& fn) {
  Measure m;
  for (auto _ : state) m = in_child(fn);
  state.counters["reply_MB"] = static_cast<double>(m.reply_bytes) / kMiB;
  state.counters["peak_MB"] = static_cast<double>(m.peak) / kMiB;
  state.counters["peak_x"] = static_cast<double>(m.peak) / static_cast<double>(m.reply_bytes);
  state.counters["goal_x"] = 4 + static_cast<double>(m.html_bytes) / static_cast<double>(m.reply_bytes);
  state.counters["refused"] = m.refused ? 1 : 0;
}

// ---- Cases -----------------------------------------------------------------------

// A WebSocket reply of `kind` and state.range(0) MiB.
void command_reply(benchmark::State& state, const char* kind) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
  measure(state, [&] {
    Measure m;
    m.reply_bytes = bytes;
    RawCdpBrowser browser(endpoint().port);
    m.peak = peak_growth([&] {
      try {
        benchmark::DoNotOptimize(browser.send("Bench.reply", {{"kind", kind}, {"bytes", bytes}}, 300));
      } catch (const sg::core::BrowserError& e) {
        m.refused = refused_by_name(e);
      }
    });
    return m;
  });
}

void BM_EmptyObjects(benchmark::State& state) { command_reply(state, "objects"); }
void BM_DeepNesting(benchmark::State& state) { command_reply(state, "nested"); }
void BM_ShortStrings(benchmark::State& state) { command_reply(state, "strings"); }

// html() of a listing page of state.range(0) MiB: the reply is the page,
// escaped, and carries the page.
void BM_HtmlPage(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
  measure(state, [&] {
    Measure m;
    RawCdpBrowser browser(endpoint().port);
    browser.send("Bench.page", {{"bytes", bytes}}, 300);
    std::string html;
    m.peak = peak_growth([&] { html = browser.html(300); });
    m.reply_bytes = json(html).dump().size();
    m.html_bytes = html.size();
    return m;
  });
}

// A discovery list of empty objects of state.range(0) MiB (within the cap).
void BM_DiscoveryObjects(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
  measure(state, [&] {
    Measure m;
    m.reply_bytes = bytes;
    {
      RawCdpBrowser setter(endpoint().port);
      setter.send("Bench.list", {{"kind", "objects"}, {"bytes", bytes}}, 300);
    }
    m.peak = peak_growth([&] {
      try {
        RawCdpBrowser browser(endpoint().port);
      } catch (const std::runtime_error& e) {
        m.refused = refused_by_name(e);
      }
    });
    return m;
  });
}

#define SG_MEMORY_CASE(fn) BENCHMARK(fn)->Iterations(1)->Unit(benchmark::kMillisecond)
SG_MEMORY_CASE(BM_EmptyObjects)->Arg(16)->Arg(126);
SG_MEMORY_CASE(BM_DeepNesting)->Arg(10)->Arg(100);
SG_MEMORY_CASE(BM_ShortStrings)->Arg(4)->Arg(16)->Arg(32)->Arg(64);
SG_MEMORY_CASE(BM_HtmlPage)->Arg(20)->Arg(100);
SG_MEMORY_CASE(BM_DiscoveryObjects)->Arg(60);

}  // namespace

int main(int argc, char** argv) {
  endpoint();  // forked before anything else runs
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
