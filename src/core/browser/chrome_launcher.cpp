/*
 * Finds an installed Chromium-family browser, starts it with a DevTools debugging port and shuts
 * it down again. Path lookup goes through a fixed table of install folders and, outside Windows,
 * the search path. ChromeSession ties the parts together: start() first probes the port over HTTP
 * and reuses a browser that answers, otherwise launches one and polls until its version reply
 * arrives. The session's process member is set only after a launch, so stop() acts only on a
 * browser that this session started. Stopping asks over the debugging socket first and terminates
 * the process if that fails.
 */
#include "core/browser/chrome_launcher.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/base/clock.h"
#include "core/browser/cdp_client.h"
#include "core/browser/cdp_json.h"
#include "core/base/logging.h"
#include "core/base/text.h"

namespace sg::core {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

auto& log() {
  static auto logger = get_logger("chrome_launcher");
  return logger;
}

using platform::path_from_utf8;
std::string path_utf8(const fs::path& p) { return platform::path_to_utf8(p); }

// Resolves a host name or address literal to connectable endpoints.
tcp::resolver::results_type resolve(asio::io_context& io, const std::string& host, int port) {
  tcp::resolver resolver(io);
  // numeric_service takes the port as digits, with no lookup of service names. This overload
  // reports a failed lookup by throwing, so callers resolve inside their try blocks.
  return resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service);
}

// One place to look: the folder held by an environment variable, or the fallback when it is unset,
// followed by the path parts in tail.
struct Row {
  const char* variable;
  const char* fallback;
  std::vector<const char*> tail;
};

const std::vector<Row>& candidate_rows() {
  // Order is preference, because find_chrome returns the first entry that exists: the Chrome rows
  // come before the Edge rows.
  static const std::vector<Row> rows = {
      {"ProgramFiles", "C:\\Program Files", {"Google", "Chrome", "Application", "chrome.exe"}},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)", {"Google", "Chrome", "Application", "chrome.exe"}},
      {"LOCALAPPDATA", "C:\\Users\\admin\\AppData\\Local", {"Google", "Chrome", "Application", "chrome.exe"}},
      {"LOCALAPPDATA", "C:\\Users\\admin\\AppData\\Local", {"Google", "Chrome SxS", "Application", "chrome.exe"}},
      {"ProgramFiles", "C:\\Program Files", {"Microsoft", "Edge", "Application", "msedge.exe"}},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)", {"Microsoft", "Edge", "Application", "msedge.exe"}},
      {"LOCALAPPDATA", "C:\\Users\\admin\\AppData\\Local", {"Microsoft", "Edge", "Application", "msedge.exe"}},
  };
  return rows;
}

// Windows compares paths without regard to letter case or slash direction.
std::string windows_path_key(const fs::path& p) {
  // The key serves comparison only; the path itself keeps its spelling. For example,
  // "C:/Apps/Edge" and "c:\apps\edge" share one key.
  std::string key = text::to_lower_ascii(path_utf8(p));
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception,
  // so one bad candidate does not end the search.
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Builds paths without checking that they exist; find_chrome does that. The order of insertion is
// kept, and a path whose key was already seen is dropped, as when ProgramFiles and
// ProgramFiles(x86) name the same folder.
std::vector<fs::path> chrome_candidates() {
  std::vector<fs::path> out;
  std::set<std::string> seen;
  auto add = [&](const fs::path& p) {
    if (seen.insert(windows_path_key(p)).second) out.push_back(p);
  };
  for (const Row& row : candidate_rows()) {
    const auto value = platform::getenv_utf8(row.variable);
    const std::string base = value ? *value : row.fallback;
    // Without a base folder the tail alone would be a path relative to the working directory, so
    // the row is skipped.
    if (base.empty()) continue;
    fs::path p = path_from_utf8(base);
    for (const char* part : row.tail) p /= part;
    add(p);
  }
#ifndef _WIN32
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge"}) {
    if (auto found = platform::find_on_path(name)) add(*found);
  }
#endif
  return out;
}

// An explicit path is final: if it is not a file the result is empty, and no other browser is
// picked in its place. An absent or empty path means a search through the candidates.
std::optional<fs::path> find_chrome(const std::optional<fs::path>& explicit_path) {
  if (explicit_path && !explicit_path->empty()) {
    if (is_file(*explicit_path)) return *explicit_path;
    return std::nullopt;
  }
  for (const auto& candidate : chrome_candidates()) {
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_port_open(int port, const std::string& host, double timeout) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    const auto endpoints = resolve(io, host, port);
    // Starts as a failure, so the port counts as open only when the connect handler has stored
    // success.
    beast::error_code result = asio::error::would_block;
    stream.expires_after(to_duration(timeout));
    stream.async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) { result = ec; });
    io.run();
    // A separate error variable keeps a failing close from overwriting the outcome of the connect.
    beast::error_code ignored;
    stream.socket().close(ignored);
    return !result;
  } catch (const std::exception&) {
    return false;
  }
}

// Runs connect, write, header read and body read as a chain of handlers, each starting the next
// only on success. The first error lands in result and ends the chain, which leaves the io_context
// without work. Failures are then thrown with the URL in front.
std::string http_get_text(const std::string& host, int port, const std::string& target, double timeout,
                          const StopSource* stop, std::uint64_t max_bytes) {
  const std::string where = "http://" + host + ":" + std::to_string(port) + target;
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host + ":" + std::to_string(port));
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Checked as the body arrives (chunked, or read to the end of the
  // connection); a declared length is checked below, before any of it.
  parser.body_limit(max_bytes);
  beast::error_code result;
  try {
    const auto endpoints = resolve(io, host, port);
    // Set once and not renewed by later steps, so this one timeout covers connect, write and both
    // reads together.
    stream.expires_after(to_duration(timeout));
    stream.async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
      if (ec) {
        result = ec;
        return;
      }
      http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
        if (ec) {
          result = ec;
          return;
        }
        http::async_read_header(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
          if (!ec && parser.content_length() && *parser.content_length() > max_bytes) {
            ec = http::error::body_limit;
          }
          if (ec) {
            result = ec;
            return;
          }
          http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) { result = ec; });
        });
      });
    });
    if (stop) {
      // In short runs, so that a stop abandons a browser that is slow to answer.
      while (!io.stopped()) {
        // Returns either at the time of the next look or when no work is left; in the latter case
        // the io_context is stopped and the loop ends.
        io.run_until(StopSource::next_look(SteadyClock::time_point::max()));
        if (io.stopped()) break;
        try {
          stop->check();
        } catch (...) {
          // Closing cancels the pending operation, so the run below ends soon instead of waiting
          // for the browser. The handlers refer to locals of this function, which must not unwind
          // before they are done.
          stream.close();
          io.restart();
          io.run();  // lets the aborted handlers finish before the stream goes
          throw;
        }
      }
    } else {
      io.run();
    }
  } catch (const std::system_error& e) {
    throw std::runtime_error(where + ": " + e.code().message());
  }
  // A declared length over the limit and a body that grows past it both end in this code, so they
  // share a message that names the limit.
  if (result == http::error::body_limit) {
    throw std::runtime_error(where + ": 回复过大（超过 " + byte_size_text(max_bytes) + "）");
  }
  if (result) throw std::runtime_error(where + ": " + result.message());
  const auto& response = parser.get();
  // Anything but 200 is a failure, redirects included, as they are not followed.
  if (response.result() != http::status::ok) {
    throw std::runtime_error(where + ": HTTP " + std::to_string(response.result_int()));
  }
  return response.body();
}

std::optional<CdpVersion> fetch_cdp_version(int port, const std::string& host, double timeout, const StopSource* stop) {
  try {
    DecodedJson version = decode_cdp_json(http_get_text(host, port, "/json/version", timeout, stop));
    // Text that failed to parse leaves a discarded value, which is not an object, so it gives the
    // same empty result as a failed request.
    if (!version.value.is_object()) return std::nullopt;
    return std::move(version.value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<CdpVersion> wait_for_cdp(int port, double timeout, double poll_interval, const StopSource& stop) {
  const auto deadline = deadline_after(timeout);
  // The deadline is checked only between probes, so a probe begun just before it can still run for
  // its own two seconds and succeed.
  while (std::chrono::steady_clock::now() < deadline) {
    auto version = fetch_cdp_version(port, "127.0.0.1", 2.0, &stop);
    // An empty object counts as not ready yet, the same test that start() applies to an existing
    // browser.
    if (version && !version->empty()) return version;
    stop.sleep(poll_interval);
  }
  return std::nullopt;
}

std::vector<std::string> chrome_arguments(int port, const fs::path& user_data_dir, bool headless,
                                          const std::string& start_url) {
  std::vector<std::string> args = {
      "--remote-debugging-port=" + std::to_string(port),
      "--user-data-dir=" + path_utf8(user_data_dir),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate,OptimizationHints",
      "--disable-background-networking",
      // Any web page the user visits could otherwise open the debugging socket
      // of a browser that holds the marketplace login. Clients without an
      // Origin header (ours) need no allowance; the DevTools front end served
      // by the browser itself keeps working.
      "--remote-allow-origins=http://127.0.0.1:" + std::to_string(port),
      "--start-maximized",
      "--new-window",
      start_url,
  };
  if (headless) args.emplace_back("--headless=new");
  return args;
}

platform::ChildProcess launch_chrome(const fs::path& chrome_path, int port,
                                     const std::optional<fs::path>& user_data_dir, bool headless,
                                     const std::string& start_url) {
  if (!is_file(chrome_path)) {
    throw ExecutableNotFoundError("找不到浏览器可执行文件：" + path_utf8(chrome_path));
  }
  // The default profile lies under the current directory, so starting from another folder gives
  // another profile with its own logins.
  const fs::path profile = user_data_dir && !user_data_dir->empty()
                               ? *user_data_dir
                               : fs::current_path() / std::string(DEFAULT_USER_DATA_DIR);
  fs::create_directories(profile);
  const auto args = chrome_arguments(port, profile, headless, start_url);
  auto process = platform::ChildProcess::spawn(chrome_path, args);
  log()->debug("started {} (pid {}) on port {}", path_utf8(chrome_path), process.pid(), port);
  return process;
}

// A browser that was not found is no error here: chrome_path stays empty and start() reports it,
// but only if no running browser can be reused.
ChromeSession::ChromeSession(const std::optional<fs::path>& chrome_path_arg, int port_arg,
                             const std::optional<fs::path>& user_data_dir_arg, bool headless_arg,
                             std::string start_url_arg)
    : port(port_arg),
      user_data_dir(user_data_dir_arg && !user_data_dir_arg->empty() ? user_data_dir_arg : std::nullopt),
      headless(headless_arg),
      start_url(std::move(start_url_arg)),
      chrome_path(find_chrome(chrome_path_arg)) {}

CdpVersion ChromeSession::start(double ready_timeout, const StopSource& stop) {
  if (auto existing = fetch_cdp_version(port, "127.0.0.1", 2.0, &stop); existing && !existing->empty()) {
    // process stays empty on this path, so stop() will leave the reused browser running.
    reused_existing = true;
    return *existing;
  }
  if (!chrome_path) {
    throw std::runtime_error(
        "未找到本机 Chrome。请用 --chrome \"C:\\...\\chrome.exe\" 指定路径，或先安装 Google Chrome。");
  }
  // Stored before the wait, so if a stop request throws out of wait_for_cdp, the session still
  // owns the process and stop() can end it.
  process = launch_chrome(*chrome_path, port, user_data_dir, headless, start_url);
  auto version = wait_for_cdp(port, ready_timeout, 0.5, stop);
  if (!version) {
    // The parameter named stop hides the method, hence this->. The browser launched above is
    // closed before the error is raised.
    this->stop();
    throw std::runtime_error("Chrome 已启动，但 " + std::to_string(port) +
                             " 端口迟迟未就绪。\n常见原因：该端口被其它程序占用，或本机安全软件拦截。\n"
                             "可以换端口重试：--port 9333");
  }
  return *version;
}

namespace {

// Asks the browser on `port` to close over its debugging endpoint, as closing
// its window would: it ends its renderers and writes its session (the login's
// cookies) to the profile first, which a killed browser on Windows does not.
// True once the browser has taken the request.
bool ask_to_close(int port) {
  using namespace std::chrono_literals;
  // Declared outside the first try because the two blocks read a failure differently: before the
  // request is sent it means false, afterwards a lost connection means the browser is going.
  std::unique_ptr<CdpSocket> socket;
  // Fixed before the version request, so sending and receiving share what that leaves: if version
  // and connect take 0.5 s, 1.5 s remain for the reply.
  const auto deadline = CdpSocket::Clock::now() + 2s;
  try {
    const auto version = fetch_cdp_version(port, "127.0.0.1", 2.0);
    if (!version || !version->contains("webSocketDebuggerUrl")) return false;
    socket = std::make_unique<CdpSocket>((*version)["webSocketDebuggerUrl"].get<std::string>(), 2.0);
    if (!socket->send(R"({"id":1,"method":"Browser.close"})", deadline)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Its reply, or the connection closing as the browser goes.
  try {
    while (const auto message = socket->receive(deadline)) {
      // Other messages may arrive first and are skipped; only the reply carrying the request's id
      // counts.
      if (message->find("\"id\":1") != std::string_view::npos) return true;
    }
    return false;
  } catch (const BrowserError&) {
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void ChromeSession::stop() {
  // Nothing to do for a reused browser, or on a second call, since the reset below empties
  // process.
  if (!process) return;
  if (!ask_to_close(port)) process->terminate();
  process.reset();
}

}  // namespace sg::core
